/*
 * Checks the SAFEARRAY functions on one-dimensional arrays of plain values: creation with bounds,
 * queries of dimension, element size, type and bounds, locking through access and unaccess,
 * resizing, deep copies, and the cases creation refuses. unique_safearray owns each array and
 * destroys it when the test ends. Destruction succeeds only after every SafeArrayAccessData lock
 * has been released.
 */
#include "platform/oleaut/oleaut.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(OleautSafeArray, VectorOfBytes)
{
    unique_safearray sa(SafeArrayCreateVector(VT_UI1, 0, 4));
    ASSERT_TRUE(sa);
    EXPECT_EQ(SafeArrayGetDim(sa.get()), 1u);
    EXPECT_EQ(SafeArrayGetElemsize(sa.get()), 1u);
    VARTYPE vt = 0;
    ASSERT_EQ(SafeArrayGetVartype(sa.get(), &vt), S_OK);
    EXPECT_EQ(vt, VT_UI1);
    LONG lo = -1;
    LONG hi = -1;
    ASSERT_EQ(SafeArrayGetLBound(sa.get(), 1, &lo), S_OK);
    ASSERT_EQ(SafeArrayGetUBound(sa.get(), 1, &hi), S_OK);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 3);
    // Dimensions are numbered from 1, so dimension 2 of a vector is out of range.
    EXPECT_EQ(SafeArrayGetLBound(sa.get(), 2, &lo), DISP_E_BADINDEX);

    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(sa.get(), &data), S_OK);
    EXPECT_EQ(std::memcmp(data, "\0\0\0\0", 4), 0) << "fresh elements are zero";
    std::memcpy(data, "\x01\x02\x03\x04", 4);
    // While the data is accessed the array is locked, so destroying or resizing it is refused. A
    // null bound is still rejected as an invalid argument first.
    EXPECT_EQ(SafeArrayDestroy(sa.get()), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayRedim(sa.get(), nullptr), E_INVALIDARG);
    const SAFEARRAYBOUND b{2, 0};
    EXPECT_EQ(SafeArrayRedim(sa.get(), &b), DISP_E_ARRAYISLOCKED);
    ASSERT_EQ(SafeArrayUnaccessData(sa.get()), S_OK);
    // Unlocking more often than locking gives E_UNEXPECTED.
    EXPECT_EQ(SafeArrayUnaccessData(sa.get()), E_UNEXPECTED);
}

TEST(OleautSafeArray, RedimKeepsDataAndZeroesGrowth)
{
    unique_safearray sa(SafeArrayCreateVector(VT_UI1, 5, 2));
    ASSERT_TRUE(sa);
    static_cast<BYTE*>(sa->pvData)[0] = 0xAB;
    static_cast<BYTE*>(sa->pvData)[1] = 0xCD;
    // SAFEARRAYBOUND gives the element count before the lower bound: 4 elements from 5 give an
    // upper bound of 8, the two old bytes stay, and the two new ones are zero.
    const SAFEARRAYBOUND grow{4, 5};
    ASSERT_EQ(SafeArrayRedim(sa.get(), &grow), S_OK);
    const BYTE* p = static_cast<const BYTE*>(sa->pvData);
    EXPECT_EQ(p[0], 0xAB);
    EXPECT_EQ(p[1], 0xCD);
    EXPECT_EQ(p[2], 0);
    EXPECT_EQ(p[3], 0);
    LONG hi = 0;
    SafeArrayGetUBound(sa.get(), 1, &hi);
    EXPECT_EQ(hi, 8);
    // Zero elements from lower bound 5 give an upper bound of 5 + 0 - 1 = 4.
    const SAFEARRAYBOUND empty{0, 5};
    ASSERT_EQ(SafeArrayRedim(sa.get(), &empty), S_OK);
    SafeArrayGetUBound(sa.get(), 1, &hi);
    EXPECT_EQ(hi, 4) << "an empty array ends one below its lower bound";
}

TEST(OleautSafeArray, CopyIsDeep)
{
    // Lower bound -1 with 3 elements covers -1..1, so element [2] of the data is index 1.
    unique_safearray sa(SafeArrayCreateVector(VT_I4, -1, 3));
    ASSERT_TRUE(sa);
    static_cast<LONG*>(sa->pvData)[2] = 77;
    SAFEARRAY* raw = nullptr;
    ASSERT_EQ(SafeArrayCopy(sa.get(), &raw), S_OK);
    unique_safearray copy(raw);
    // The copy owns separate data, yet keeps the lower bound and the 4-byte element size of VT_I4.
    ASSERT_NE(copy->pvData, sa->pvData);
    EXPECT_EQ(static_cast<LONG*>(copy->pvData)[2], 77);
    LONG lo = 0;
    SafeArrayGetLBound(copy.get(), 1, &lo);
    EXPECT_EQ(lo, -1);
    EXPECT_EQ(copy->cbElements, 4u);
}

TEST(OleautSafeArray, RefusesWhatItCannotHold)
{
    // Element types that own memory, BSTR and VARIANT, are refused, and so are arrays with more
    // than one dimension.
    EXPECT_EQ(SafeArrayCreateVector(VT_BSTR, 0, 1), nullptr) << "elements that own memory";
    EXPECT_EQ(SafeArrayCreateVector(VT_VARIANT, 0, 1), nullptr);
    const SAFEARRAYBOUND two[2] = {{1, 0}, {1, 0}};
    EXPECT_EQ(SafeArrayCreate(VT_UI1, 2, two), nullptr);
    // Lower bound 0x7FFFFFFF with 2 elements would end at 0x80000000, past the largest LONG.
    EXPECT_EQ(SafeArrayCreateVector(VT_UI1, 0x7FFFFFFF, 2), nullptr) << "upper bound beyond LONG";
    EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
}
