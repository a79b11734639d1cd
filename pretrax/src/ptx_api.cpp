// The six exports: argument checks in the documented order, then the instance.
#include "pretrax.h"
#include "ptx_info.h"

namespace {
// This calls a member, so every caller checks the handle for null first.
bool Intact(PTXHandle h) { return h->checkDataIntegrity(); }
}  // namespace

extern "C" {

PRETRAX_API PTXErrorCode PTX_CreateHandle(PTXHandle* handle, uint64_t minFillLevel, uint64_t maxBufferDepth,
                                          PTXProtocolType protocol)
{
    // The checks run in this order, and the first failing one decides the code. With min 0 and max
    // 0 the result is INVALID_MIN_FILL_LEVEL, because the zero check comes first. Min 5 with max 0
    // gives INVALID_MAX_BUFFER_DEPTH, min 5 with max 3 gives INVALID_MIN_FILL_LEVEL, and 5 with 5
    // gives MIN_FILL_LEVEL_EQUAL_MAX_BUFFER_DEPTH.
    if (!handle) return PRETRAX_NULL_POINTER_ERROR;
    if (minFillLevel == 0) return PRETRAX_INVALID_MIN_FILL_LEVEL;
    if (minFillLevel > maxBufferDepth)
        return maxBufferDepth == 0 ? PRETRAX_INVALID_MAX_BUFFER_DEPTH : PRETRAX_INVALID_MIN_FILL_LEVEL;
    if (minFillLevel == maxBufferDepth) return PRETRAX_MIN_FILL_LEVEL_EQUAL_MAX_BUFFER_DEPTH;
    // Only this error clears *handle; the earlier failures leave it as the caller passed it.
    if (protocol < PRETRAX_SOMEIP || protocol > PRETRAX_GENERIC) {
        *handle = nullptr;
        return PRETRAX_NOT_SUPPORTED_PROTOCOL;
    }
    *handle = new PTXInfo(minFillLevel, maxBufferDepth, protocol);
    return PRETRAX_NO_ERROR;
}

PRETRAX_API PTXErrorCode PTX_DestroyHandle(PTXHandle* handle)
{
    if (!handle || !*handle) return PRETRAX_NULL_POINTER_ERROR;
    // Memory that is not a live instance is neither changed nor released.
    const bool intact = Intact(*handle);
    // The caller's handle is set to null in both cases, so it cannot be destroyed a second time.
    if (intact) delete *handle;
    *handle = nullptr;
    return intact ? PRETRAX_NO_ERROR : PRETRAX_CORRUPTED_DATA;
}

PRETRAX_API PTXErrorCode PTX_InsertFrames(PTXHandle handle, uint8_t* data, uint64_t size, bool* endOfStream,
                                          uint64_t* insertedBytes)
{
    // Once both out-pointers are known to be non-null, they are zeroed before the handle is
    // checked, so they read 0 after every later failure.
    if (!endOfStream || !insertedBytes) return PRETRAX_NULL_POINTER_ERROR;
    *insertedBytes = 0;
    *endOfStream = false;
    if (!handle) return PRETRAX_NULL_POINTER_ERROR;
    if (!Intact(handle)) return PRETRAX_CORRUPTED_DATA;
    // A full queue refuses records, but never the end of the stream.
    if (handle->IsFull() && !(data && size >= ptx::kHeaderSize && ptx::KindAt(data) == ptx::kEndOfStreamKind)) {
        handle->MakeReadable();
        return PRETRAX_BUFFER_FULL;
    }
    // Null or empty data is checked after the full-queue check, so a full queue answers
    // BUFFER_FULL even for null data.
    if (!data || size == 0) return PRETRAX_NULL_POINTER_ERROR;
    return handle->ReceiveValidFrame(data, size, endOfStream, insertedBytes);
}

PRETRAX_API PTXErrorCode PTX_GetFrames(PTXHandle handle, uint8_t* buffer, uint64_t capacity, bool singleFrame,
                                       uint64_t* writtenBytes)
{
    if (!handle || !writtenBytes) return PRETRAX_NULL_POINTER_ERROR;
    if (!Intact(handle)) return PRETRAX_CORRUPTED_DATA;
    *writtenBytes = 0;
    if (!buffer || capacity == 0) return PRETRAX_NULL_POINTER_ERROR;
    // Once the end of the stream has been received, frames are handed out even below the minimum
    // fill level, so the last ones can be drained.
    if (handle->QueuedFrames() < handle->m_minFillLevel && !handle->m_endOfStream)
        return PRETRAX_NOT_REACHED_MIN_FILL_LEVEL;
    *writtenBytes = handle->WriteFramesIntoBuffer(buffer, capacity, singleFrame);
    return PRETRAX_NO_ERROR;
}

PRETRAX_API PTXErrorCode PTX_FlushBuffers(PTXHandle handle)
{
    // Unlike the other calls, flushing a null handle is not an error.
    if (!handle) return PRETRAX_NO_ERROR;
    if (!Intact(handle)) return PRETRAX_CORRUPTED_DATA;
    handle->Flush();
    return PRETRAX_NO_ERROR;
}

PRETRAX_API PTXErrorCode PTX_GetStatistics(PTXHandle handle, PTXStatistics* statistics)
{
    if (!handle || !statistics) return PRETRAX_NULL_POINTER_ERROR;
    if (!Intact(handle)) return PRETRAX_CORRUPTED_DATA;
    *statistics = handle->Statistics();
    return PRETRAX_NO_ERROR;
}

}  // extern "C"
