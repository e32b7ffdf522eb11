/*
 * Declares the printer of reverse-debugging timings for one ELF image.
 */
#pragma once
#include <string>

namespace tavrel {

void printReverseFigures(const std::string& image);

}  // namespace tavrel
