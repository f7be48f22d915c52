// A dependency of the module fixture: its exports must not be found through the module.
#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT void* GetLangInst() {
    return reinterpret_cast<void*>(0x1234);
}
EXPORT int DepValue() {
    return 7;
}
