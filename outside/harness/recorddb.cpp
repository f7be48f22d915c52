// A printer-dependence database for the dump module's tests: every query goes on to the built
// Modelbase beside this library, and the context of the last query of each id is kept so that
// a test can see the shape it was asked with. A test can also make the size call of one id
// answer a result of its own. State lives as long as the library is loaded.
#include "modelbase_api.h"
#include "qp/module.h"

#include <cstdint>
#include <dlfcn.h>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Asked {
    std::uint32_t stringCount = 0, settingCount = 0;
    std::vector<std::int32_t> settings; // the settings the context reached
};

struct State {
    ~State() {
        if (real)
            qp::FreeLibrary(real);
    }
    qp::HMODULE real = nullptr;
    std::map<std::pair<int, std::uint16_t>, Asked> asked;
    std::map<std::pair<int, std::uint16_t>, std::int32_t> sizeAnswers;
};

State& TheState() {
    static State s;
    return s;
}

MpdAccessFn RealEntry(const char* name) {
    State& s = TheState();
    if (!s.real) {
        // Modelbase sits in the same folder as this library.
        Dl_info self{};
        if (!dladdr(reinterpret_cast<void*>(&TheState), &self) || !self.dli_fname)
            return nullptr;
        std::string path = self.dli_fname;
        path = path.substr(0, path.rfind('/') + 1) + "Modelbase.so";
        s.real = qp::LoadLibraryA(path.c_str());
    }
    return s.real ? reinterpret_cast<MpdAccessFn>(qp::GetProcAddress(s.real, name)) : nullptr;
}

std::int32_t Pass(int kind, const char* name, std::uint16_t id, const MpdQueryContext* c, std::uint32_t size,
                  void* buffer, std::uint32_t* sizeOut) {
    State& s = TheState();
    if (c) {
        Asked& a = s.asked[{kind, id}];
        a.stringCount = c->stringCount;
        a.settingCount = c->settingCount;
        a.settings.assign(c->settings, c->settings + (c->settings ? c->settingCount : 0));
    }
    if (!buffer)
        if (auto it = s.sizeAnswers.find({kind, id}); it != s.sizeAnswers.end())
            return it->second;
    const MpdAccessFn fn = RealEntry(name);
    return fn ? fn(id, c, size, buffer, sizeOut) : MPD_NOT_FOUND;
}

} // namespace

#define RECORD_EXPORT extern "C" __attribute__((visibility("default")))

RECORD_EXPORT std::int32_t MPD_AccessRootDataBase(std::uint16_t id, const MpdQueryContext* c,
                                                  std::uint32_t size, void* buffer, std::uint32_t* sizeOut) {
    return Pass(1, MPD_ROOT_ENTRY, id, c, size, buffer, sizeOut);
}

RECORD_EXPORT std::int32_t MPD_AccessDrvDataBase(std::uint16_t id, const MpdQueryContext* c,
                                                 std::uint32_t size, void* buffer, std::uint32_t* sizeOut) {
    return Pass(2, MPD_DRV_ENTRY, id, c, size, buffer, sizeOut);
}

// kind 1 root, 2 driver database. The settings count and setting 0 of the last context asked
// for the id; false when it was never asked.
RECORD_EXPORT bool RecordDbAsked(int kind, std::uint16_t id, std::uint32_t* settingCount,
                                 std::int32_t* setting0) {
    const auto& asked = TheState().asked;
    const auto it = asked.find({kind, id});
    if (it == asked.end())
        return false;
    *settingCount = it->second.settingCount;
    *setting0 = it->second.settings.empty() ? 0 : it->second.settings[0];
    return true;
}

// From now on the size call of the id answers result.
RECORD_EXPORT void RecordDbSizeAnswer(int kind, std::uint16_t id, std::int32_t result) {
    TheState().sizeAnswers[{kind, id}] = result;
}
