#pragma once

#include <stdexcept>
#include <string>

// A JSON value of the wrong type where a record reader expects a text, flag or number. The caller
// decides what to do with the object (skip it, drop the line, fall back to defaults).
class JsonFormatError final : public std::runtime_error {
public:
    explicit JsonFormatError(const std::string& what) : std::runtime_error(what) {}
};
