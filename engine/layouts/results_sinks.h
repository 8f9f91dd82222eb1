// Where the results go: a results file that replaces its target only when
// whole, or standard output. Internal to the engine.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/layouts/results_layout.h"
#include "platform/file_system.h"

namespace dupfinder {

// Output is gathered and written in large pieces; the bytes that arrive are
// the same as if every piece were written on its own.
class BufferedSink : public ResultsSink {
public:
    BufferedSink() { buffer_.reserve(BufferSize); }

    bool Write(std::string_view bytes) override {
        buffer_.append(bytes);
        if (buffer_.size() >= BufferSize) Flush();
        return ok_;
    }
    // Hands on what is gathered; true when every byte reached its place.
    virtual bool Finish() = 0;

protected:
    void Flush() {
        if (buffer_.empty()) return;
        // After a failure the remaining writes are still tried.
        if (!Deliver(buffer_)) ok_ = false;
        buffer_.clear();
    }
    virtual bool Deliver(std::string_view bytes) = 0;
    bool ok_ = true;

private:
    static constexpr std::size_t BufferSize = 64 * 1024;
    std::string buffer_;
};

class ResultsFileSink final : public BufferedSink {
public:
    explicit ResultsFileSink(const std::string& path) : file_(path) {}
    ~ResultsFileSink() override = default;

    bool IsOpen() const { return file_.IsOpen(); }
    const std::string& Problem() const { return file_.Problem(); }
    bool DirectoryNotWritable() const { return file_.DirectoryNotWritable(); }
    const std::vector<platform::FileIdentity>& Identities() const { return file_.Identities(); }
    const std::string& NewFilePath() const { return file_.NewFilePath(); }
    // Puts the file in place; true when it was made and every byte reached it.
    bool Finish() override {
        Flush();
        const bool committed = file_.Commit();
        return ok_ && committed;
    }

private:
    bool Deliver(std::string_view bytes) override { return file_.Write(bytes); }
    platform::ReplacementFile file_;
};

class StandardOutputSink final : public BufferedSink {
public:
    ~StandardOutputSink() override = default;
    bool Finish() override {
        Flush();
        return ok_;
    }

private:
    bool Deliver(std::string_view bytes) override { return platform::WriteStandardOutput(bytes); }
};

}  // namespace dupfinder
