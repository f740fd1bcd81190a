#pragma once
#include <span>

#include "app_config.hpp"

namespace config {

// The page assets embedded into the program at build time, sorted by path.
std::span<const EmbeddedAsset> embedded_assets();

}  // namespace config
