// Content bytes over small fixed resources (a form, an image, a soft mask, a
// shading, colour spaces), interpreted and painted at low resolution: an
// error or PNG pages, never a crash, a hang or runaway memory.
#include <cstdint>
#include <string>

#include "pdf_fuzz_objects.h"
#include "pdfraster/rasterize.h"
#include "fuzz_target.h"

namespace fuzz_pdfraster {

using namespace miraloten;
using namespace miraloten::pdfread;
using namespace miraloten::pdfread::fuzzing;

MIRALOTEN_FUZZ_TARGET(pdfraster, data, size) {
  // Inputs above 65536 bytes are skipped to keep a single run short.
  if (size > 1 << 16) return 0;
  PdfDocument doc;
  doc.version = "1.7";
  auto& o = doc.objects;
  o[{1, 0}] = object("<< /Type /Catalog /Pages 2 0 R >>");
  o[{2, 0}] = object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  o[{3, 0}] = object(
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 60 40] /Contents 4 0 R /Resources << "
      "/XObject << /F 5 0 R /I 6 0 R /G 7 0 R >> /ExtGState << /M << /SMask << /S /Luminosity /G 7 0 R >> /ca 0.5 >> "
      "/N << /SMask /None >> >> /Shading << /S 8 0 R /R 9 0 R >> /ColorSpace << /X [/Indexed /DeviceRGB 1 <ff000000ff00>] "
      "/P [/Separation /A /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C1 [0 1 0 0] /N 1 >>] >> >> >>");
  // The input is the page's content stream, stored without a filter so that mutations act directly
  // on operators.
  o[{4, 0}] = stream("<< >>", std::string_view(reinterpret_cast<const char*>(data), size));
  // The form runs the first 64 bytes of the same input, and its own resources map F back to
  // itself. Content that draws F near its start therefore recurses, and the interpreter has to end
  // that.
  o[{5, 0}] = stream("<< /Subtype /Form /BBox [0 0 10 10] /Matrix [1 0 0 1 2 2] /Resources << /XObject << /F 5 0 R >> >> >>",
                     std::string_view(reinterpret_cast<const char*>(data), std::min<size_t>(size, 64)));
  // Two rows of two RGB pixels at 4 bits per component need 3 bytes each, 6 in total, so the 8
  // bytes given are enough.
  o[{6, 0}] = stream("<< /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 4 /ColorSpace /DeviceRGB /SMask 10 0 R >>",
                     "\x12\x34\x56\x78\x9a\xbc\xde\xf0");
  o[{7, 0}] = stream("<< /Subtype /Form /Group << /S /Transparency /CS /DeviceGray >> >>", "0.5 g 0 0 30 30 re f");
  // A stitched function changes over at 0.5, which is x = 30 on the 60-point axis.
  o[{8, 0}] = object("<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 60 0] /Function << /FunctionType 3 "
                     "/Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1] /Functions [<< /FunctionType 2 /Domain [0 1] "
                     "/C0 [1 0 0] /C1 [0 1 0] /N 2 >> << /FunctionType 2 /Domain [0 1] /C0 [0 0 1] /N 1 /C1 [1 1 1] >>] >> >>");
  o[{9, 0}] = object("<< /ShadingType 3 /ColorSpace /DeviceGray /Coords [30 20 0 30 20 20] /Extend [true true] "
                     "/Function << /FunctionType 2 /Domain [0 1] /N 1 >> >>");
  o[{10, 0}] = stream("<< /Width 1 /Height 1 >>", "\x80");
  doc.trailer.set("Root", PdfObject(ObjectId{1, 0}));
  // Size is one more than the highest object number, so it must change together with
  // max_object_number when an object is added.
  doc.trailer.set("Size", PdfObject(int64_t(11)));
  doc.max_object_number = 10;
  // The document is written out and rasterized from its bytes, so the input also passes through
  // the writer and the reader.
  auto bytes = build_pdf_file(doc);
  if (!bytes.ok()) return 0;
  (void)pdfraster::rasterize_pdf_bytes(as_bytes(*bytes), 18, nullptr, 0);
  return 0;
}

}  // namespace fuzz_pdfraster
