// A language library whose GetLangInst hands out no instance.
#include "qp/types.h"

extern "C" __attribute__((visibility("default"))) void GetLangInst(qp::HINSTANCE* instance) {
    if (instance)
        *instance = nullptr;
}
