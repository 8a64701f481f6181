#pragma once
// The store over a connection and its dialect's queries: what both databases share, from the
// schema's version to the decoding of a call's slots. Creates or upgrades the schema first.
#include <memory>

#include "store/connection.h"
#include "store/queries.h"
#include "store/store.h"

namespace store {

// With Access::ReadOnly a database without the schema is refused, not given one.
std::unique_ptr<Store> MakeSqlStore(std::unique_ptr<Connection> connection,
                                    const Queries& queries, Access access = Access::ReadWrite);

}  // namespace store
