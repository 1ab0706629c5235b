#pragma once
// The library's strings and containers: the standard ones over CoreAllocatorAdaptor, so that the
// INI reader, telemetry and the other support libraries share one form and allocate through the
// ICoreAllocator they were given.

#include "support/allocator/CoreAllocatorAdaptor.h"

#include <deque>
#include <functional>
#include <list>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace YarroSTL {

template <class T>
using allocator = Yarro::Allocator::CoreAllocatorAdaptor<T>;

template <class Char>
using basic_string = std::basic_string<Char, std::char_traits<Char>, allocator<Char>>;
using string8 = basic_string<char>;
using string16 = basic_string<char16_t>;
using string32 = basic_string<char32_t>;

template <class T>
using vector = std::vector<T, allocator<T>>;
template <class T>
using list = std::list<T, allocator<T>>;
template <class T>
using deque = std::deque<T, allocator<T>>;
template <class Key, class T, class Compare = std::less<Key>>
using map = std::map<Key, T, Compare, allocator<std::pair<const Key, T>>>;
template <class Key, class Compare = std::less<Key>>
using set = std::set<Key, Compare, allocator<Key>>;
template <class Key, class T, class Hash = std::hash<Key>, class Equal = std::equal_to<Key>>
using unordered_map = std::unordered_map<Key, T, Hash, Equal, allocator<std::pair<const Key, T>>>;

} // namespace YarroSTL
