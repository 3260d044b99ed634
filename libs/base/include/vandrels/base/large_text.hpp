#pragma once
// Room for a large text that is about to be written once from start to end (a decoded document
// part, say). Fresh memory is then the dearest part of the work: one page fault per 4 KiB. Room
// taken here is a whole number of 2 MiB huge pages that the kernel is asked to back as such, so
// filling it takes one fault per 2 MiB. Only a hint: the text behaves as any other string.

#include <cstddef>
#include <string>

namespace vandrels::base {

// Reserves at least `size` bytes in `text` (keeping what it holds) and asks for huge pages over
// the reservation. Below 2 MiB it is a plain reserve.
void reserve_large_text(std::string& text, std::size_t size);

}  // namespace vandrels::base
