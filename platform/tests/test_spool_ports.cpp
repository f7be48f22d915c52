// Spooler ports: both record levels with their size probe, the local monitor's fixed list and
// the ports added to it, as a caller that parses the records sees them.
#include "qp/error.h"
#include "qp/registry.h"
#include "qp/spool.h"

#include "helpers/test_machine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace qp;

namespace {

// Values are copied into std::string, so a Port stays usable after the buffer it was read from is
// gone. The defaulted comparison covers all four fields, so a level 1 port matches only an
// expectation whose monitor, description and type are empty too.
struct Port {
    std::string name, monitor, description;
    DWORD type = 0;
    bool operator==(const Port&) const = default;
};

// One EnumPorts call with exactly `size` bytes; the records read back as values.
struct Listing {
    BOOL ok = FALSE;
    DWORD error = 0, needed = 0, returned = 0;
    std::vector<Port> ports;
};

Listing List(DWORD level, DWORD size, LPSTR server = nullptr) {
    Listing l;
    // Guard bytes after the buffer catch a write past `size`.
    std::vector<BYTE> buffer(size + 16, 0xCD);
    // Clearing the last error keeps a code left by an earlier call from passing as this one's
    // result. It is read back straight after the call, before other code can change it.
    SetLastError(0);
    // Size 0 sends a null pointer, which makes the call a pure size probe, even though the vector
    // still holds its 16 guard bytes.
    l.ok = EnumPortsA(server, level, size ? buffer.data() : nullptr, size, &l.needed, &l.returned);
    l.error = GetLastError();
    for (DWORD i = size; i < size + 16; ++i)
        EXPECT_EQ(buffer[i], 0xCD) << "written past the buffer at " << i;
    // Records are parsed only after success, so a failed call leaves `ports` empty whatever
    // `returned` says.
    for (DWORD i = 0; l.ok && i < l.returned; ++i) {
        if (level == 1) {
            l.ports.push_back({reinterpret_cast<PORT_INFO_1A*>(buffer.data())[i].pName, {}, {}, 0});
        } else {
            const auto& r = reinterpret_cast<PORT_INFO_2A*>(buffer.data())[i];
            l.ports.push_back({r.pPortName, r.pMonitorName, r.pDescription, r.fPortType});
            EXPECT_EQ(r.Reserved, 0u);
        }
        // Every string lies inside the caller's buffer.
        const auto* name = level == 1 ? reinterpret_cast<PORT_INFO_1A*>(buffer.data())[i].pName
                                      : reinterpret_cast<PORT_INFO_2A*>(buffer.data())[i].pPortName;
        EXPECT_GE(reinterpret_cast<const BYTE*>(name), buffer.data());
        EXPECT_LT(reinterpret_cast<const BYTE*>(name), buffer.data() + size);
    }
    return l;
}

// Builds the expected level 2 list. Vector equality is order-sensitive, so this sequence is part
// of what the tests check: the LPT and COM ports, then FILE:, then `added` in the order given.
// FILE: and the added ports are write-only.
std::vector<Port> LocalPorts(const std::vector<std::string>& added = {}) {
    std::vector<Port> ports;
    for (const char* name : {"LPT1:", "LPT2:", "LPT3:", "COM1:", "COM2:", "COM3:", "COM4:"})
        ports.push_back({name, "Local Port", "Local Port", PORT_TYPE_WRITE | PORT_TYPE_READ});
    ports.push_back({"FILE:", "Local Port", "Local Port", PORT_TYPE_WRITE});
    for (const auto& name : added)
        ports.push_back({name, "Local Port", "Local Port", PORT_TYPE_WRITE});
    return ports;
}

// Takes the list by value, so the caller's copy keeps its level 2 fields.
std::vector<Port> NamesOnly(std::vector<Port> ports) {
    for (auto& p : ports)
        p = {p.name, {}, {}, 0};
    return ports;
}

class SpoolPorts : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so this member is constructed before every
    // test body and destroyed after it.
    qpt::TempMachine m_Machine;
};

TEST_F(SpoolPorts, BothLevelsWithTheSizeProbe) {
    for (DWORD level : {1u, 2u}) {
        SCOPED_TRACE(level);
        const Listing probe = List(level, 0);
        EXPECT_FALSE(probe.ok);
        EXPECT_EQ(probe.error, ERROR_INSUFFICIENT_BUFFER);
        EXPECT_EQ(probe.returned, 0u);
        const DWORD recordSize = level == 1 ? sizeof(PORT_INFO_1A) : sizeof(PORT_INFO_2A);
        // The strings need room beyond the eight fixed records, hence strictly greater. It must be
        // an ASSERT: with `needed` at 0, the subtraction below would wrap to the largest DWORD and
        // List would try to allocate from that.
        ASSERT_GT(probe.needed, 8 * recordSize);

        // One missing byte must refuse the whole list, with no partial count, and still report the
        // full size.
        const Listing shortByOne = List(level, probe.needed - 1);
        EXPECT_FALSE(shortByOne.ok);
        EXPECT_EQ(shortByOne.error, ERROR_INSUFFICIENT_BUFFER);
        EXPECT_EQ(shortByOne.needed, probe.needed);
        EXPECT_EQ(shortByOne.returned, 0u);

        const Listing exact = List(level, probe.needed);
        ASSERT_TRUE(exact.ok) << exact.error;
        EXPECT_EQ(exact.returned, 8u);
        EXPECT_EQ(exact.ports, level == 1 ? NamesOnly(LocalPorts()) : LocalPorts());

        const Listing roomy = List(level, 2000);
        ASSERT_TRUE(roomy.ok);
        EXPECT_EQ(roomy.ports, exact.ports) << "the retry returns the same records";
        // `needed` is the size the records require, not the 2000 bytes offered.
        EXPECT_EQ(roomy.needed, probe.needed);
    }
}

TEST_F(SpoolPorts, RefusedCalls) {
    struct Case {
        DWORD level;
        bool withCounters;
        DWORD error;
    };
    // Levels 0 and 3 lie just outside the valid pair. The last case uses a valid level, so the
    // null counter is the only reason left to refuse it.
    for (const Case& c : {Case{0, true, ERROR_INVALID_LEVEL}, Case{3, true, ERROR_INVALID_LEVEL},
                          Case{2, false, ERROR_INVALID_PARAMETER}}) {
        SCOPED_TRACE(c.level);
        BYTE buffer[2000];
        // Starting at 7 proves that the refused call itself writes the 0.
        DWORD needed = 0, returned = 7;
        EXPECT_FALSE(EnumPortsA(nullptr, c.level, buffer, sizeof buffer, c.withCounters ? &needed : nullptr,
                                &returned));
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(returned, 0u);
    }
    char unknownServer[] = "\\\\NOSUCHSERVER";
    const Listing remote = List(2, 2000, unknownServer);
    EXPECT_FALSE(remote.ok);
    EXPECT_EQ(remote.error, 53u);
}

TEST_F(SpoolPorts, AddedLocalPortsFollowTheFixedOnesInTheirOrder) {
    EXPECT_FALSE(spool::AddLocalPort("C:\\OUT\\plate.prn")) << "a path is not a port name";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    ASSERT_TRUE(spool::AddLocalPort("NUL:"));
    ASSERT_TRUE(spool::AddLocalPort("IR:"));
    // Names clash regardless of case, first against a fixed port, then against one added above.
    EXPECT_FALSE(spool::AddLocalPort("lpt1:"));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(spool::AddLocalPort("ir:"));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);

    const Listing l = List(2, 2000);
    ASSERT_TRUE(l.ok);
    // An exact match also shows that the three refused names left nothing in the list.
    EXPECT_EQ(l.ports, LocalPorts({"NUL:", "IR:"}));
    // The added ports live in the monitor's registry key, where other readers find them.
    RegValue value;
    EXPECT_TRUE(RegReadValue(HKEY_LOCAL_MACHINE, spool::LOCAL_PORTS_KEY, "IR:", value));

    // The wide form lists the same ports.
    DWORD needed = 0, returned = 0;
    EXPECT_FALSE(EnumPortsW(nullptr, 2, nullptr, 0, &needed, &returned));
    std::vector<BYTE> wide(needed);
    // `needed` is passed by value as the size and by address as the output, so the call gets the
    // probed size even if it then overwrites the variable.
    ASSERT_TRUE(EnumPortsW(nullptr, 2, wide.data(), needed, &needed, &returned));
    ASSERT_EQ(returned, 10u);
    // Eight fixed ports plus two added make ten, so index 9 is the last record; the ASSERT on the
    // count keeps this access within the returned records.
    const auto* last = reinterpret_cast<PORT_INFO_2W*>(wide.data()) + 9;
    EXPECT_EQ(std::u16string(last->pPortName), u"IR:");
    EXPECT_EQ(std::u16string(last->pMonitorName), u"Local Port");
}

} // namespace
