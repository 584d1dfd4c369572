// One-dimensional SAFEARRAYs of fixed-size elements.
#include "platform/oleaut/oleaut.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace {

// The descriptor and the element type live in one block; the descriptor comes
// first so that a SAFEARRAY* handed out is also the block's address.
struct array_block {
    // Must stay first: block_of casts a SAFEARRAY* back to the block, and SafeArrayCreate hands
    // out this member's address.
    SAFEARRAY sa;
    // Read by SafeArrayGetVartype and SafeArrayCopy; it exists only behind descriptors that
    // SafeArrayCreate made.
    VARTYPE vt;
};

array_block* block_of(SAFEARRAY* psa) { return reinterpret_cast<array_block*>(psa); }
const array_block* block_of(const SAFEARRAY* psa) { return reinterpret_cast<const array_block*>(psa); }

ULONG element_size(VARTYPE vt)
{
    // Zero marks a type this code cannot hold, such as BSTR or VARIANT elements, and makes
    // SafeArrayCreate return null; VT_BOOL is a 2-byte VARIANT_BOOL.
    switch (vt) {
    case VT_I1:
    case VT_UI1:
        return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
        return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
        return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
        return 8;
    default:
        return 0;
    }
}

// Bytes of `count` elements, or false when that does not fit a size_t.
bool data_bytes(ULONG count, ULONG elem, std::size_t& bytes)
{
    // Dividing first avoids computing a product that would overflow.
    if (elem != 0 && count > std::numeric_limits<std::size_t>::max() / elem)
        return false;
    bytes = std::size_t{count} * elem;
    return true;
}

// The last index lLbound + cElements - 1 must be a LONG.
bool bounds_fit(const SAFEARRAYBOUND& b)
{
    // With zero elements the last index is lLbound - 1, which passes; a lower bound of LONG_MAX
    // with 2 elements does not.
    const long long last = static_cast<long long>(b.lLbound) + b.cElements - 1;
    return last <= std::numeric_limits<LONG>::max();
}

} // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, const SAFEARRAYBOUND* rgsabound)
{
    const ULONG elem = element_size(vt);
    // Only one dimension is accepted, and only a type that element_size knows.
    if (elem == 0 || cDims != 1 || !rgsabound || !bounds_fit(rgsabound[0]))
        return nullptr;
    std::size_t bytes = 0;
    if (!data_bytes(rgsabound[0].cElements, elem, bytes))
        return nullptr;
    // calloc leaves the descriptor zeroed here and, below, every element zero.
    auto* block = static_cast<array_block*>(std::calloc(1, sizeof(array_block)));
    if (!block)
        return nullptr;
    void* data = nullptr;
    // An empty array keeps pvData null.
    if (bytes != 0) {
        data = std::calloc(bytes, 1);
        if (!data) {
            std::free(block);
            return nullptr;
        }
    }
    block->vt = vt;
    block->sa.cDims = 1;
    // Marks that the block carries vt.
    block->sa.fFeatures = FADF_HAVEVARTYPE;
    block->sa.cbElements = elem;
    block->sa.cLocks = 0;
    block->sa.pvData = data;
    block->sa.rgsabound[0] = rgsabound[0];
    return &block->sa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements)
{
    // SAFEARRAYBOUND lists the count before the lower bound.
    const SAFEARRAYBOUND bound{cElements, lLbound};
    return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa)
{
    if (!psa)
        return S_OK;
    // A locked array, including one between SafeArrayAccessData and SafeArrayUnaccessData, is left
    // as it is.
    if (psa->cLocks != 0)
        return DISP_E_ARRAYISLOCKED;
    std::free(psa->pvData);
    std::free(block_of(psa));
    return S_OK;
}

HRESULT SafeArrayRedim(SAFEARRAY* psa, const SAFEARRAYBOUND* psaboundNew)
{
    if (!psa || !psaboundNew || !bounds_fit(*psaboundNew))
        return E_INVALIDARG;
    if (psa->cLocks != 0)
        return DISP_E_ARRAYISLOCKED;
    std::size_t old_bytes = 0;
    std::size_t new_bytes = 0;
    // Sizes that do not fit a size_t are reported as out of memory.
    if (!data_bytes(psa->rgsabound[0].cElements, psa->cbElements, old_bytes) ||
        !data_bytes(psaboundNew->cElements, psa->cbElements, new_bytes))
        return E_OUTOFMEMORY;
    // Shrinking to zero frees the data; keeping the size, as when only the lower bound moves,
    // touches no memory.
    if (new_bytes == 0) {
        std::free(psa->pvData);
        psa->pvData = nullptr;
    } else if (new_bytes != old_bytes) {
        void* data = std::realloc(psa->pvData, new_bytes);
        // When realloc fails the old block is kept, so the array keeps its data and its old
        // bounds.
        if (!data)
            return E_OUTOFMEMORY;
        // Elements added at the end start as zero, as fresh elements do.
        if (new_bytes > old_bytes)
            std::memset(static_cast<char*>(data) + old_bytes, 0, new_bytes - old_bytes);
        psa->pvData = data;
    }
    // Kept elements stay at the same byte offsets, so they change index when lLbound changes.
    psa->rgsabound[0] = *psaboundNew;
    return S_OK;
}

HRESULT SafeArrayCopy(const SAFEARRAY* psa, SAFEARRAY** ppsaOut)
{
    if (!ppsaOut)
        return E_INVALIDARG;
    *ppsaOut = nullptr;
    if (!psa)
        return S_OK;
    // The copy takes the source's type and bounds, but starts unlocked whatever the source's lock
    // count.
    SAFEARRAY* copy = SafeArrayCreate(block_of(psa)->vt, 1, psa->rgsabound);
    if (!copy)
        return E_OUTOFMEMORY;
    // This product cannot overflow: the same count and element size passed data_bytes when the
    // source was made or redimensioned.
    const std::size_t bytes = std::size_t{psa->rgsabound[0].cElements} * psa->cbElements;
    if (bytes != 0)
        std::memcpy(copy->pvData, psa->pvData, bytes);
    *ppsaOut = copy;
    return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* psa)
{
    if (!psa)
        return E_INVALIDARG;
    // The count stops at its maximum instead of wrapping round to zero.
    if (psa->cLocks == std::numeric_limits<ULONG>::max())
        return E_UNEXPECTED;
    ++psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa)
{
    if (!psa)
        return E_INVALIDARG;
    // An unlock with no matching lock fails and leaves the count at zero.
    if (psa->cLocks == 0)
        return E_UNEXPECTED;
    --psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData)
{
    if (!psa || !ppvData)
        return E_INVALIDARG;
    // The data stays pinned until SafeArrayUnaccessData, since Destroy and Redim refuse while the
    // lock is held; for an empty array the pointer is null.
    const HRESULT hr = SafeArrayLock(psa);
    if (FAILED(hr))
        return hr;
    *ppvData = psa->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) { return SafeArrayUnlock(psa); }

HRESULT SafeArrayGetLBound(const SAFEARRAY* psa, UINT nDim, LONG* plLbound)
{
    if (!psa || !plLbound)
        return E_INVALIDARG;
    // Dimension numbers start at 1, and only 1 exists.
    if (nDim != 1)
        return DISP_E_BADINDEX;
    *plLbound = psa->rgsabound[0].lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(const SAFEARRAY* psa, UINT nDim, LONG* plUbound)
{
    if (!psa || !plUbound)
        return E_INVALIDARG;
    if (nDim != 1)
        return DISP_E_BADINDEX;
    // An empty array has an upper bound one below its lower bound.
    *plUbound = static_cast<LONG>(static_cast<long long>(psa->rgsabound[0].lLbound) +
                                  psa->rgsabound[0].cElements - 1);
    return S_OK;
}

// A null array reports no dimensions and no element size instead of an error.
UINT SafeArrayGetDim(const SAFEARRAY* psa) { return psa ? psa->cDims : 0; }

UINT SafeArrayGetElemsize(const SAFEARRAY* psa) { return psa ? psa->cbElements : 0; }

HRESULT SafeArrayGetVartype(const SAFEARRAY* psa, VARTYPE* pvt)
{
    if (!psa || !pvt)
        return E_INVALIDARG;
    *pvt = block_of(psa)->vt;
    return S_OK;
}
