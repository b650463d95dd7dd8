// Compact JSON text written to an open file piece by piece, for a document too large to hold whole
// as a tree and as text at once: the parts kept as values are written as they are, and a part made
// one item at a time (a long array) is written in the place of a node that stands for it. The
// bytes are those that JsonVal::toJson(0) gives for the same document.
//
// The text goes out through a buffer of its own. The first failed write ends the writing: later
// pieces are dropped and error() keeps its status. No lock: one writer is used by one thread.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

namespace UtilsCpp {

class JsonVal;

class JsonFileWriter {
public:
    // Writes to the descriptor, which stays the caller's (never closed here).
    explicit JsonFileWriter(int fd);
    ~JsonFileWriter();
    JsonFileWriter(const JsonFileWriter&) = delete;
    JsonFileWriter& operator=(const JsonFileWriter&) = delete;

    // The compact text of the value.
    void write(const JsonVal& value);
    // The same, with the node `stand` of the value (found by its address; at most once) written by
    // `fill` in its place: fill writes that part's whole text through this writer.
    void write(const JsonVal& value, const JsonVal* stand, const std::function<void(JsonFileWriter&)>& fill);
    // Bytes as they are: the brackets and commas between the pieces a caller makes.
    void raw(std::string_view text);
    // Writes out what the buffer holds; 0, or the status (errno) of the first failed write.
    int flush();
    int error() const;

    class Sink;

private:
    std::unique_ptr<Sink> m_sink;
};

} // namespace UtilsCpp
