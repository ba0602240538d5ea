#pragma once
// A constant table as its users walk it: its rows, in order, and how many.

#include <cstddef>

template <typename Row>
struct TableRows {
    const Row* rows;
    std::size_t size;

    const Row* begin() const { return rows; }
    const Row* end() const { return rows + size; }
};

// The whole of an unsized table, whose length its rows give.
template <typename Row, std::size_t kSize>
constexpr TableRows<Row> rows_of(const Row (&table)[kSize]) {
    return TableRows<Row>{table, kSize};
}
