// Component activation's own rules: GUID text both ways, and what activation answers before
// any library is involved (the built control library's tests cover registration, activation
// and unloading through a real component).
#include "qp/com.h"
#include "qp/registry.h"
#include "qp/test/machine.h"

#include <gtest/gtest.h>

namespace {

struct GuidCase {
    const char* text;
    bool valid;
};

} // namespace

TEST(ComGuid, TextTable) {
    const GuidCase cases[] = {
        {"{3E6B90A3-5C27-4B1D-A9E4-7F20D1C86B35}", true},
        {"{3e6b90a3-5c27-4b1d-a9e4-7f20d1c86b35}", true}, // either case
        {"3E6B90A3-5C27-4B1D-A9E4-7F20D1C86B35", false},  // braces required
        {"{3E6B90A3-5C27-4B1D-A9E4-7F20D1C86B3}", false}, // one digit short
        {"{3E6B90A3-5C27-4B1D-A9E4+7F20D1C86B35}", false},
        {"{3E6B90A3-5C27-4B1D-A9E4-7F20D1C86BZ5}", false},
        {"{+E6B90A3-5C27-4B1D-A9E4-7F20D1C86B35}", false}, // digits only, no sign
        {"", false},
    };
    for (const GuidCase& c : cases) {
        SCOPED_TRACE(c.text);
        qp::CLSID clsid;
        const qp::HRESULT hr = qp::CLSIDFromString(c.text, &clsid);
        EXPECT_EQ(hr, c.valid ? qp::S_OK : qp::CO_E_CLASSSTRING);
        if (!c.valid)
            continue;
        EXPECT_EQ(clsid.Data1, 0x3E6B90A3u);
        EXPECT_EQ(clsid.Data4[7], 0x35);
        EXPECT_EQ(qp::GuidText(clsid), "{3E6B90A3-5C27-4B1D-A9E4-7F20D1C86B35}");
        char16_t wide[39];
        EXPECT_EQ(qp::StringFromGUID2(clsid, wide, 38), 0);
        ASSERT_EQ(qp::StringFromGUID2(clsid, wide, 39), 39);
        EXPECT_EQ(std::u16string(wide), u"{3E6B90A3-5C27-4B1D-A9E4-7F20D1C86B35}");
    }
}

TEST(ComActivation, AnswersBeforeAnyLibraryLoads) {
    qp::test::Machine machine;
    const qp::CLSID clsid = *qp::ParseGuid("{11111111-2222-3333-4444-555555555555}");
    qp::ComPtr<qp::IUnknown> out;
    EXPECT_EQ(qp::CoCreateInstance(clsid, nullptr, qp::CLSCTX_INPROC_SERVER, qp::IID_IUnknown, out.Out()),
              qp::CO_E_NOTINITIALIZED);
    ASSERT_EQ(qp::CoInitialize(nullptr), qp::S_OK);
    EXPECT_EQ(qp::CoInitializeEx(nullptr, qp::COINIT_APARTMENTTHREADED), qp::S_FALSE);
    EXPECT_EQ(qp::CoCreateInstance(clsid, nullptr, qp::CLSCTX_INPROC_SERVER, qp::IID_IUnknown, out.Out()),
              qp::REGDB_E_CLASSNOTREG);
    // A registered class whose library is a file that is no library.
    machine.Write("C:\\QUINTREL\\Broken.OCX", "not a module");
    qp::RegWriteString(qp::HKEY_CLASSES_ROOT, "CLSID\\" + qp::GuidText(clsid) + "\\InprocServer32", "",
                       "C:\\QUINTREL\\Broken.OCX");
    EXPECT_EQ(qp::CoCreateInstance(clsid, nullptr, qp::CLSCTX_INPROC_SERVER, qp::IID_IUnknown, out.Out()),
              qp::CO_E_DLLNOTFOUND);
    EXPECT_FALSE(out);
    qp::CoUninitialize();
    qp::CoUninitialize();
}
