// Adapters that let the XML reader and writer work on file objects: the
// stream's partial read or write is one partial Read or Write of the file,
// and a failure moves from the file's slot into the stream's.
#pragma once

#include <algorithm>
#include <cstdint>

#include "core/xml_stream.h"
#include "fs/file_object.h"

namespace xml_parser {

class ifile_input : public input_stream {
public:
    // The file is not owned and must outlive the stream.
    explicit ifile_input(i_file* file) : File_(file) {}
    void Read(void* buffer, std::size_t size, std::size_t* count) override {
        *count = 0;
        if (!IsOk() || File_ == nullptr || size == 0) return;
        std::uint32_t got = 0;
        File_->Read(buffer, static_cast<std::uint32_t>(std::min<std::size_t>(size, 0x7FFFFFFF)),
                    &got);
        if (!File_->IsOk()) SetLastError(File_->TakeLastError());
        *count = got;
    }

private:
    i_file* File_;
};

class ofile_output : public output_stream {
public:
    // The file is not owned and must outlive the stream.
    explicit ofile_output(o_file* file) : File_(file) {}
    void Write(const void* buffer, std::size_t size, std::size_t* count) override {
        *count = 0;
        if (!IsOk() || File_ == nullptr || size == 0) return;
        std::uint32_t put = 0;
        File_->Write(buffer, static_cast<std::uint32_t>(std::min<std::size_t>(size, 0x7FFFFFFF)),
                     &put);
        if (!File_->IsOk()) SetLastError(File_->TakeLastError());
        *count = put;
    }
    void Flush() override {
        if (!IsOk() || File_ == nullptr) return;
        File_->Flush();
        // A file that cannot flush has nothing to flush.
        if (!File_->IsOk()) {
            Common::Error e = File_->TakeLastError();
            if (e.GetCode() != FileErrors::kNotSupported) SetLastError(e);
        }
    }

private:
    o_file* File_;
};

}  // namespace xml_parser
