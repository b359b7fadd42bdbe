// Colour spaces of existing PDF files reduced to what the rasteriser turns
// into RGB (a device family, an indexed table over one, or a separation
// sampled into 256 colours), and colour values to RGB.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "pdfraster/context.h"

namespace miraloten::pdfraster {

enum class DeviceFamily : uint8_t { Gray = 0, Rgb = 1, Cmyk = 2 };
inline constexpr uint32_t kFamilyComponents[3] = {1, 3, 4};
inline uint32_t family_components(DeviceFamily f) { return kFamilyComponents[uint8_t(f)]; }

using Rgb8 = std::array<uint8_t, 3>;
using RgbF = std::array<float, 3>;

struct RasterColorSpace {
  struct Device {
    DeviceFamily family;
    bool operator==(const Device&) const = default;
  };
  struct Indexed {
    std::vector<uint8_t> lookup_bytes;
    DeviceFamily base;
    bool operator==(const Indexed&) const = default;
  };
  struct Separation {
    std::vector<Rgb8> table;  // 256 entries: entry j for tint j/255
    bool operator==(const Separation&) const = default;
  };
  std::variant<Device, Indexed, Separation> v;

  const Device* device() const { return std::get_if<Device>(&v); }
  const Indexed* indexed() const { return std::get_if<Indexed>(&v); }
  const Separation* separation() const { return std::get_if<Separation>(&v); }
  static RasterColorSpace of(DeviceFamily f) { return RasterColorSpace{Device{f}}; }
  bool operator==(const RasterColorSpace&) const = default;
};

// References are followed; a space that refers back to itself through its
// base or alternate ends as none after a few levels.
std::optional<RasterColorSpace> parse_raster_color_space(const PdfDocument& document, const PdfObject& object);
std::optional<DeviceFamily> device_family_for_name(std::string_view name);
// True for the spaces images may use that are not reduced here (CIE-based,
// DeviceN, and indexed tables over them): such images draw as a grey box.
bool is_unreduced_image_color_space(const PdfDocument& document, const PdfObject& object);

std::optional<Rgb8> device_pixel_to_rgb(DeviceFamily family, std::span<const uint8_t> bytes);
std::optional<RgbF> device_components_to_rgb(DeviceFamily family, std::span<const float> components);
std::optional<RgbF> color_to_rgb(std::span<const float> components, const RasterColorSpace* space);

}  // namespace miraloten::pdfraster
