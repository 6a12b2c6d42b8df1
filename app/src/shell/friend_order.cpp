/*
 * Builds the friend rows from the stored friends and their profiles, then sorts them in place by
 * one of two routes chosen by their number.
 */
#include "shell/friend_order.h"

#include <algorithm>
#include <utility>

namespace tolvenar::shell {
namespace {

// Up to this many rows the insertion sort is the quicker one.
constexpr std::size_t INSERTION_SORT_ROWS = 20;

// Each key is computed once and paired with its row's index, so the sort moves small pairs instead
// of rows; rows with equal keys keep their order.
void merge_sort_friend_rows(std::vector<FriendRow>& rows) {
    std::vector<std::pair<social::FriendRowKey, std::size_t>> keyed;
    keyed.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) keyed.emplace_back(social::friend_row_key(rows[i]), i);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return social::friend_row_order(a.first, b.first); });
    std::vector<FriendRow> sorted;
    sorted.reserve(rows.size());
    // Every index occurs once in keyed, so no row is moved from twice.
    for (const auto& entry : keyed) sorted.push_back(std::move(rows[entry.second]));
    rows = std::move(sorted);
}

}  // namespace

std::vector<FriendRow> sorted_friend_entries(const social::SocialState& social,
                                             const std::vector<settings_store::Friend>& friends) {
    std::vector<FriendRow> rows;
    social::FriendRowCursor cursor{friends};
    while (auto row = social::next_friend_row(cursor, social.friend_profiles)) rows.push_back(std::move(*row));
    // 20 rows still take the insertion sort; 21 go to the merge sort.
    if (rows.size() > INSERTION_SORT_ROWS)
        merge_sort_friend_rows(rows);
    else
        social::insert_sorted_friend_row(rows);
    return rows;
}

}  // namespace tolvenar::shell
