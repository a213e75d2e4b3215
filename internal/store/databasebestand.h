// The name of the desk's database file in its data folder.
#pragma once

namespace orvanta::store {

// The same name on every platform, so that a data folder means the same thing everywhere.
inline constexpr char kDatabaseBestand[] = "brennick.db";

}  // namespace orvanta::store
