// The logs' temporary file on a disk that turns unreadable: the system's
// file, whose reads fail with EIO while the test says so.
#pragma once

#include "core/spill_file.h"

#include <cerrno>
#include <memory>

namespace km40r::test {

class FailingReads {
public:
    bool failing = false;
    int readsFailed = 0;

    // The maker to give the store (TrafficLogs::setSpillFiles).
    SpillFileMaker maker() {
        return [this](const std::string& folder, int& error) -> std::unique_ptr<SpillFile> {
            std::unique_ptr<SpillFile> file = MakeSpillFile(folder, error);
            if (!file)
                return nullptr;
            return std::make_unique<File>(*this, std::move(file));
        };
    }

private:
    class File final : public SpillFile {
    public:
        File(FailingReads& owner, std::unique_ptr<SpillFile> file)
            : owner_(owner), file_(std::move(file)) {}
        int write(const char* data, std::size_t n, std::uint64_t offset) override {
            return file_->write(data, n, offset);
        }
        int read(char* data, std::size_t n, std::uint64_t offset) override {
            if (owner_.failing) {
                ++owner_.readsFailed;
                return EIO;
            }
            return file_->read(data, n, offset);
        }

    private:
        FailingReads& owner_;
        std::unique_ptr<SpillFile> file_;
    };
};

} // namespace km40r::test
