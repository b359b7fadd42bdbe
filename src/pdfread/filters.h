// Stream filters (Flate, LZW, ASCII85, ASCIIHex, RunLength, Crypt pass-through)
// and the TIFF and PNG predictors.
#pragma once

#include "pdfread/object.h"

namespace miraloten::pdfread {

// Decodes a stream's data through its Filter chain; the stream is not changed.
PdfResult<Bytes> decode_stream_filters(const PdfStream& stream);
// The same with another output cap (tests exercise the cap at small sizes).
PdfResult<Bytes> decode_stream_filters_limited(const PdfStream& stream, uint64_t limit);

PdfResult<Bytes> decode_lzw(ByteView data, const Dictionary* params, uint64_t limit = FILTER_OUTPUT_LIMIT);
PdfResult<Bytes> decode_ascii85(ByteView data, uint64_t limit = FILTER_OUTPUT_LIMIT);
PdfResult<Bytes> decode_ascii_hex(ByteView data);
PdfResult<Bytes> decode_run_length(ByteView data, uint64_t limit = FILTER_OUTPUT_LIMIT);

// Undoes a TIFF (2) or PNG (10 to 15) predictor; no dictionary or no effective
// Predictor returns the bytes unchanged.
PdfResult<Bytes> apply_predictor(Bytes data, const Dictionary* params);

}  // namespace miraloten::pdfread
