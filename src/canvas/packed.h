// Finished pages held compactly: a page's commands packed into bytes while
// the page waits to be written, and unpacked when it is. The form is private
// to one process (it holds commands it does not pack as they are) and
// lossless: a packed and unpacked list equals the list it was made from.
//
// Bytes per command: its index in the variant, then its fields. Lengths are
// the zigzag LEB128 of their raw value, floats their bits, strings a LEB128
// byte count and the bytes; a Meta key of the fixed vocabulary is its
// number. The commands rare in long documents and large in themselves
// (forms, filters, shadings, clipped images, table-tagged elements) are kept
// whole beside the bytes, named by their position there.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "canvas/command.h"

namespace miraloten::canvas {

// Packs the commands; those kept whole are moved from `commands`.
PackedCommands pack_commands(std::vector<Command>&& commands);
// The commands back, in their order; the kept ones are moved out of `packed`.
// Bytes this codec did not write are an internal failure, never a fault.
std::vector<Command> unpack_commands(PackedCommands&& packed);
std::vector<Command> unpack_commands(const PackedCommands& packed);

// A page's commands go to the packed form, or back (no-ops when they are in
// it already).
void pack_page(Page& page);
void unpack_page(Page& page);
void unpack_pages(std::span<Page> pages);
inline bool is_packed(const Page& page) { return page.packed.count != 0; }
bool any_packed(std::span<const Page> pages);

// The markers of a packed list, for their readers at a fraction of the cost
// of unpacking it: its Meta commands with one of the `keys` and its form
// definitions (which hold markers of their own), in order, with their
// positions in the list.
void unpack_markers(const PackedCommands& packed, std::span<const std::string_view> keys, std::vector<Command>& out,
                    std::vector<size_t>& positions);

// A page's commands whichever form holds them: its own list, or `scratch`
// unpacked into.
std::span<const Command> page_commands(const Page& page, std::vector<Command>& scratch);

// What a reader of the markers with `keys` walks: a page's own list (with
// `positions` left empty), or the markers of its packed form unpacked into
// `scratch`, with their positions in the page (see unpack_markers).
std::span<const Command> page_markers(const Page& page, std::span<const std::string_view> keys,
                                      std::vector<Command>& scratch, std::vector<size_t>& positions);

}  // namespace miraloten::canvas
