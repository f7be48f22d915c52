/*
 * Pins the sizes of basic Windows records and how a 32-bit value splits.
 */
#include "qp/types.h"

#include <gtest/gtest.h>

TEST(Types, RecordSizesMatchWindows) {
    EXPECT_EQ(sizeof(qp::SYSTEMTIME), 16u);
    EXPECT_EQ(sizeof(qp::FILETIME), 8u);
    EXPECT_EQ(sizeof(qp::DWORD), 4u);
    EXPECT_EQ(QP_LOWORD(0x12345678u), 0x5678u);
    EXPECT_EQ(QP_HIWORD(0x12345678u), 0x1234u);
}
