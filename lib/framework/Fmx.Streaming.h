#pragma once
// The text form of component trees: reading builds the tree a form describes, writing gives
// the text of a tree (only values that differ from their class's defaults: see TWriter).
//
//   object Form1: TForm1
//     Caption = 'Form1'
//     OnCreate = FormCreate
//     object Cube1: TZorvaneCube
//       Position.X = 5
//       MaterialSource = Source1          (a reference, resolved when the whole form is read)
//       Target = Model1.Body              (a component Model1 owns: a path down the owners)
//       Bitmaps = <
//         item
//           Name = 'EnvironmentTexture'
//         end>
//       Flags = [IgnoreBlur, IgnoreLight]
//       Lines.Strings = ('line 1' 'line 2')
//       BinaryData = {0A1B2C}
//     end
//   end
//
// Values: integers (decimal or $hex), floats, 'strings' ('' is a quote, #13#10 character
// codes, "+" joins pieces across lines), identifiers (members, True/False, named constants,
// component names, method names, nil), [sets], (lists), <collections> and {hex bytes}.
// Nested objects are created with the root as owner and the enclosing object as parent.
//
// Reading runs in this order: every object is made in the loading state, gets its name, its
// parent and its properties in stream order; then each component reference whose name finds a
// component is set; then every component's Loaded runs, the root's first; then the references
// that found nothing before (a component may build parts of its own as it is loaded), and
// those whose component a Loaded freed and that cleared themselves, are set to what their
// names find now. A reference's name is a path (FindNestedComponent): a component of the root,
// or the root, or a global component, then a component of each in turn; the writer writes that
// path (NestedComponentPath) and leaves out a reference to a component no path finds. Bad input
// (a reference that finds nothing once every component is loaded among it) raises EReadError
// (EParserError for text that is no form) naming the line and the problem, after every
// component the reader made has been freed again.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Fmx.Classes.h"
#include "Fmx.Streams.h"

namespace fmx {

FMX_DECLARE_EXCEPTION(EParserError, EReadError);

class TReader;
class TWriter;

using TReaderProc = std::function<void(TReader&)>;
using TWriterProc = std::function<void(TWriter&)>;
using TBinaryReadProc = std::function<void(const std::vector<std::uint8_t>&)>;
using TBinaryWriteProc = std::function<void(std::vector<std::uint8_t>&)>;
using TStreamProc = std::function<void(TStream&)>;

// What TPersistent::DefineProperties sees: the reader or the writer at work.
class TFiler {
public:
    virtual ~TFiler() = default;
    // A value the object streams itself under `name` (the writer leaves it out without data).
    virtual void DefineProperty(std::string_view name, const TReaderProc& readData, const TWriterProc& writeData,
                                bool hasData) = 0;
    // A block of bytes, written as {hex}.
    virtual void DefineBinaryProperty(std::string_view name, const TBinaryReadProc& readData,
                                      const TBinaryWriteProc& writeData, bool hasData) = 0;
    // The same through streams: reading hands over a stream holding the bytes (at position 0),
    // writing one to fill.
    void DefineBinaryProperty(std::string_view name, const TStreamProc& readData, const TStreamProc& writeData,
                              bool hasData);
    TComponent* Root() const noexcept { return FRoot; }

protected:
    TComponent* FRoot = nullptr;
};

enum class TValueType : std::uint8_t { Null, List, Integer, Float, String, Ident, Set, Collection, Binary, End };

class TReader final : public TFiler {
public:
    explicit TReader(std::string_view text);
    ~TReader() override;

    // With a root, reads into it: the text's root class must be the root's class or one it
    // derives from. Without, makes the root from the class registry, owned by `owner`.
    TComponent* ReadRootComponent(TComponent* root = nullptr, TComponent* owner = nullptr);

    // A value of the type in the form's syntax (numbers, members, [sets], 'strings', lists).
    TValue ReadValue(const TTypeInfo* type);
    // Reading a defined property's value.
    TValueType NextValue();
    std::string ReadString();
    std::int64_t ReadInteger();
    double ReadFloat();
    bool ReadBoolean();
    std::string ReadIdent();
    void ReadListBegin();
    bool EndOfList();
    void ReadListEnd();
    void ReadCollection(TCollection& collection);
    std::vector<std::uint8_t> ReadBinary();

    int Line() const noexcept;
    bool EndOfText() const noexcept;
    // Raises EReadError "Line <n>: <message>".
    [[noreturn]] void Error(std::string_view message) const;

    void DefineProperty(std::string_view name, const TReaderProc& readData, const TWriterProc& writeData,
                        bool hasData) override;
    void DefineBinaryProperty(std::string_view name, const TBinaryReadProc& readData, const TBinaryWriteProc& writeData,
                              bool hasData) override;
    using TFiler::DefineBinaryProperty;

private:
    class TImpl;
    std::unique_ptr<TImpl> FImpl;
};

// Leaves out a value equal to its property's default as the component's class declares it.
// A class whose constructor sets an inherited property away from the parent's default
// declares the constructor's value as its own (TClassBuilder::Default): reading makes the
// component with that value, so a value the constructor makes is not written, and one set
// back to the parent's default is. Writing only reads what it writes: it makes no object.
class TWriter final : public TFiler {
public:
    TWriter();
    ~TWriter() override;

    void WriteRootComponent(TComponent* root);
    const std::string& Text() const noexcept { return FText; }

    // Writing a defined property's value.
    void WriteString(std::string_view value);
    void WriteInteger(std::int64_t value);
    void WriteFloat(double value);
    void WriteSingle(float value);
    void WriteBoolean(bool value);
    void WriteIdent(std::string_view value);
    void WriteListBegin();
    void WriteListEnd();
    void WriteCollection(const TCollection& collection);
    void WriteBinary(const std::vector<std::uint8_t>& bytes);

    void DefineProperty(std::string_view name, const TReaderProc& readData, const TWriterProc& writeData,
                        bool hasData) override;
    void DefineBinaryProperty(std::string_view name, const TBinaryReadProc& readData, const TBinaryWriteProc& writeData,
                              bool hasData) override;
    using TFiler::DefineBinaryProperty;

private:
    void WriteObject(TComponent* instance);
    void WriteProperties(TPersistent* instance, const std::string& prefix);
    void WriteProperty(TPersistent* instance, const TPropInfo* property, const std::string& prefix);
    void BeginProperty(const std::string& name);
    void BeginValue();
    void WriteRaw(std::string_view text);
    void NewLine(int indent);
    std::string ReferenceName(const TComponent* component) const;
    std::string MethodName(const TValue& event) const;

    std::string FText;
    int FIndent = 0;
    int FListDepth = 0;
    bool FListFirst = false;
    std::string FPrefix;
};

// A component by the dotted path of names a form's reference holds, found from the form's root:
// the first name is the root itself, one of the root's components or a global component (in
// that order), each later name a component of the one before ("Model.Body": the component Body
// of the root's component Model). None when a name finds nothing.
TComponent* FindNestedComponent(TComponent* ARoot, std::string_view APath) noexcept;
// The path FindNestedComponent finds the component by from ARoot: its name and its owners' names
// up to a component of ARoot (ARoot's own name for ARoot) or, failing that, up to a global
// component. Empty when no path finds it: a component without a name on the way, owners that
// reach neither ARoot nor a global component, a name another component's hides.
std::string NestedComponentPath(TComponent* ARoot, const TComponent* AComponent);

// A property by dotted path as text: strings as they are, other values in the form's syntax
// ("Fit", "[IgnoreBlur, IgnoreLight]", "claWhite", "$FF336699", "2.5"). Unknown paths raise
// EPropertyError, text that is no value of the property's type EReadError.
std::string GetPropText(const TObject* instance, std::string_view path);
void SetPropText(TObject* instance, std::string_view path, std::string_view text);

// The whole text of a form in one call.
TComponent* ReadComponentFromText(std::string_view text, TComponent* root = nullptr, TComponent* owner = nullptr);
std::string WriteComponentToText(TComponent* root);

// Reads the form compiled in under the resource name into the instance (EResNotFound when
// there is none).
void ReadComponentRes(std::string_view resourceName, TComponent* instance);
// Reads the form compiled in under the instance's class name in upper case ("TFORM1");
// false when the program holds none.
bool InitInheritedComponent(TComponent* instance);

} // namespace fmx
