// The text form of a value as log fields show it: texts as they are, integers in decimal,
// booleans as true/false, paths and errors by their display text.
#pragma once

#include <charconv>
#include <cmath>
#include <concepts>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>

namespace quillstow::audit {

// Character types are left out on purpose: a `char` is too easily a byte or a digit to guess.
template <class T>
concept Integer =
    std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, signed char> &&
    !std::same_as<T, unsigned char> && !std::same_as<T, wchar_t> && !std::same_as<T, char8_t> &&
    !std::same_as<T, char16_t> && !std::same_as<T, char32_t>;

template <class T>
concept TextLike = std::convertible_to<const T&, std::string_view> && !std::same_as<T, std::nullptr_t>;

// Anything that says how it reads as text through a `to_string()` member (IoError and the like).
template <class T>
concept HasToString = requires(const T& v) {
  { v.to_string() } -> std::convertible_to<std::string>;
};

std::string text_form(const std::filesystem::path& p);  // lossy UTF-8 of the native bytes
std::string text_form(double v);                        // shortest round-trip digits, never an exponent
inline std::string text_form(bool v) { return v ? "true" : "false"; }

template <Integer T>
std::string text_form(T v) {
  char buf[48];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

template <TextLike T>
std::string text_form(const T& v) {
  return std::string(std::string_view(v));
}

template <class T>
requires(HasToString<T> && !TextLike<T> && !std::same_as<T, std::filesystem::path>) std::string
    text_form(const T& v) {
  return std::string(v.to_string());
}

template <class T>
concept HasTextForm = requires(const T& v) {
  { text_form(v) } -> std::same_as<std::string>;
};

}  // namespace quillstow::audit
