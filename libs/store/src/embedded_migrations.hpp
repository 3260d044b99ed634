#pragma once
// The migration set compiled into this build (its source is generated from the .sql files).

#include <array>
#include <span>

#include "vandrels/store/migrations.hpp"

namespace vandrels::store::detail {

std::span<const Migration> embedded_migration_set();

}  // namespace vandrels::store::detail
