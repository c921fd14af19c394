// Loading and saving whole XML documents through the file layer.

#include "core/format.h"
#include "core/messages.h"
#include "core/text.h"
#include "fs/file_utils.h"
#include "settings/xml_config.h"

WI_SOURCE_FILE("enterprise/common/file_utils/source/xml_file");

#define AT(function) WI_LOCATION_AT(function, __LINE__)

namespace FileUtils {

namespace {

// The parser's input over a readable file.
class FileInput : public xml_parser::input_stream {
public:
    explicit FileInput(i_file& file) : m_file(file) {}
    void Read(void* buffer, std::size_t size, std::size_t* count) override {
        std::uint32_t n = 0;
        if (IsOk()) {
            m_file.Read(buffer, static_cast<std::uint32_t>(std::min<std::size_t>(size, 1u << 30)),
                        &n);
            if (!m_file.IsOk()) SetLastError(m_file.TakeLastError());
        }
        if (count) *count = n;
    }

private:
    i_file& m_file;
};

// The writer's output over a writable file.
class FileOutput : public xml_parser::output_stream {
public:
    explicit FileOutput(o_file& file) : m_file(file) {}
    void Write(const void* buffer, std::size_t size, std::size_t* count) override {
        std::uint32_t n = 0;
        if (IsOk()) {
            m_file.Write(buffer, static_cast<std::uint32_t>(std::min<std::size_t>(size, 1u << 30)),
                         &n);
            if (!m_file.IsOk()) SetLastError(m_file.TakeLastError());
        }
        if (count) *count = n;
    }
    void Flush() override {
        if (!IsOk()) return;
        m_file.Flush();
        if (!m_file.IsOk()) SetLastError(m_file.TakeLastError());
    }

private:
    o_file& m_file;
};

// The record kind of a parse failure: its text and the numbers "line" and
// "column".
constexpr Common::ErrorParam kParseParams[] = {{"line", Common::ErrorParamType::Number},
                                               {"column", Common::ErrorParamType::Number}};
constexpr Common::ErrorKind kParseKind(kParseParams, "line,column,$module");

// Lends a root element to a document for the writer and takes it back.
class BorrowedDocument {
public:
    explicit BorrowedDocument(const xml_parser::tag& root) {
        m_document.SetRoot(const_cast<xml_parser::tag*>(&root));
    }
    ~BorrowedDocument() { (void)m_document.ReleaseRoot().release(); }
    BorrowedDocument(const BorrowedDocument&) = delete;
    BorrowedDocument& operator=(const BorrowedDocument&) = delete;
    const xml_parser::document& Get() const { return m_document; }

private:
    xml_parser::document m_document;
};

void Raise(file_object* object) {
    if (object && !object->IsOk()) throw object->TakeLastError();
}

}  // namespace

Common::Error XmlParseError(const Common::ErrorLocation& location, int line, int column,
                            const xml_parser::ParseFailure& failure) {
    const std::u16string text = Common::FormatMessage(
        std::u16string(Common::GetMessageText(4472)), Core::WidenUtf8String(std::to_string(line)),
        Core::WidenUtf8String(std::to_string(column)), xml_parser::DescribeParseFailure(failure));
    return Common::MakeError(
        kParseKind, location, kXmlParseFailed, text.c_str(),
        {static_cast<std::uint64_t>(line), static_cast<std::uint64_t>(column)});
}

std::unique_ptr<xml_parser::tag> LoadXmlFile(const std::u16string& path) {
    std::unique_ptr<si_file> file(OpenFileI(path, false));
    FileInput input(*file);
    xml_parser::document document;
    int line = 0, column = 0;
    xml_parser::ParseFailure failure;
    if (!xml_parser::ParseDocument(document, input, line, column, &failure)) {
        Common::Error cause =
            input.IsOk() ? XmlParseError(AT("FileUtils::LoadXmlFile"), line, column, failure)
                         : input.TakeLastError();
        throw ThrowFileError(AT("FileUtils::LoadXmlFile"), path, kCannotLoadXml,
                             Common::GetMessageText(5077), cause);
    }
    return document.ReleaseRoot();
}

void SaveXmlFile(const std::u16string& path, const xml_parser::tag& root,
                 const security_source* security) {
    try {
        const char16_t* name = path.c_str();
        std::unique_ptr<rio_dir> dir(OpenParentDirectory(&name));
        if (!dir) throw Common::Error(AT("FileUtils::SaveXmlFile"), kCannotSaveXml);
        const std::u16string target = name;
        const std::u16string temporary = target + u".new";
        Common::Error failure;
        {
            std::unique_ptr<rio_file> file(dir->CreateIO(temporary.c_str(), false, security));
            Raise(dir.get());
            if (!file) throw Common::Error(AT("FileUtils::SaveXmlFile"), kCannotSaveXml);
            FileOutput output(*file);
            BorrowedDocument document(root);
            xml_parser::WriteDocument(document.Get(), output,
                                      xml_parser::WRITE_INDENT | xml_parser::WRITE_BOM);
            if (!output.IsOk())
                failure = output.TakeLastError();
            else if (!file->IsOk())
                failure = file->TakeLastError();
        }
        if (!failure) {
            dir->Rename(temporary.c_str(), target.c_str());
            if (!dir->IsOk()) failure = dir->TakeLastError();
        }
        if (failure) {
            // The old file stays as it was; the partial new one goes.
            dir->Remove(temporary.c_str());
            (void)dir->TakeLastError();
            throw failure;
        }
    } catch (const Common::Error& e) {
        if (e.GetCode() == kCannotSaveXml && e.GetCause().GetCode() == 0) {
            throw ThrowFileError(AT("FileUtils::SaveXmlFile"), path, kCannotSaveXml,
                                 Common::GetMessageText(5078), Common::Error());
        }
        throw ThrowFileError(AT("FileUtils::SaveXmlFile"), path, kCannotSaveXml,
                             Common::GetMessageText(5078), e);
    }
}

void CreateEmptyXmlFile(const std::u16string& path, const std::string& rootName, unsigned) {
    xml_parser::tag root(rootName);
    SaveXmlFile(path, root);
}

}  // namespace FileUtils
