// Snapshot figures for tavrel-bench: size and save and load times.
#pragma once
#include <string>

namespace tavrel {

void printSnapshotFigures(const std::string& image);

}  // namespace tavrel
