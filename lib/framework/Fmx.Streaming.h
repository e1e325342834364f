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
//       Target = Model1.Body              (a part Model1 owns: a path down the owners)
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
// that found nothing before (a component may build parts of its own as it is loaded), those
// whose component a Loaded freed and that cleared themselves, and those that found a global
// component, are set to what their names find now (the root's components, the parts its
// Loaded built among them, come before global ones). A reference's name is a path
// (FindNestedComponent): a component of the root, or the root, or a global component, then a
// part of each in turn (TComponent::FindPart); the writer writes that path
// (NestedComponentPath) and leaves out a reference to a component no path finds.
//
// A reference whose name finds nothing once every component is loaded (its component renamed
// or gone since the form was written, or never written with it) costs that reference alone:
// the form is read, the property keeps what it had, and the reader names it (line, property,
// the name cut to a readable length) in the debug log and in its list of unresolved references
// (TReader::UnresolvedReferences, ReadComponentFromText's last argument). Bad input (text that
// is no form, a class that is not registered, a component of the wrong class for its
// property, a value of the wrong kind) raises EReadError (EParserError for text that is no
// form) naming the line and the problem, after every component the reader made has been freed
// again. Messages quote the first characters of a long name, never all of it.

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

// A reference of a form that found no component once every component was loaded: left unset.
struct TUnresolvedReference {
    // The line of the reference.
    int Line = 0;
    // The property as the line names it ("Link.Target"), and the name the reference gives, each
    // cut to a readable length.
    std::string Property;
    std::string Name;

    // "Line 5: Unresolved reference to 'Nobody' in property Source"
    std::string Text() const;
};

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
    // The references of the form read last that found nothing, in the order of their lines.
    const std::vector<TUnresolvedReference>& UnresolvedReferences() const noexcept;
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
// the first name is the root itself, one of the root's parts or a global component (in that
// order), each later name a part of the one before (TComponent::FindPart: "Model.Body", the
// node Body of the root's model Model, whichever build of the model named it "Body_Copy1").
// None when a name finds nothing.
TComponent* FindNestedComponent(TComponent* ARoot, std::string_view APath);
// The path FindNestedComponent finds the component by from ARoot: its part name
// (TComponent::PartName, else its name) and its owners' up to a component of ARoot (ARoot's own
// name for ARoot) or, failing that, up to a global component. Empty when no path finds it: a
// component without a name on the way, owners that reach neither ARoot nor a global component,
// a name another component's hides.
std::string NestedComponentPath(TComponent* ARoot, const TComponent* AComponent);

// A property by dotted path as text: strings as they are, other values in the form's syntax
// ("Fit", "[IgnoreBlur, IgnoreLight]", "claWhite", "$FF336699", "2.5"). Unknown paths raise
// EPropertyError, text that is no value of the property's type EReadError.
std::string GetPropText(const TObject* instance, std::string_view path);
void SetPropText(TObject* instance, std::string_view path, std::string_view text);

// The whole text of a form in one call; the references that found nothing go to `unresolved`
// when given (emptied first).
TComponent* ReadComponentFromText(std::string_view text, TComponent* root = nullptr, TComponent* owner = nullptr,
                                  std::vector<TUnresolvedReference>* unresolved = nullptr);
std::string WriteComponentToText(TComponent* root);

// Reads the form compiled in under the resource name into the instance (EResNotFound when
// there is none).
void ReadComponentRes(std::string_view resourceName, TComponent* instance);
// Reads the form compiled in under the instance's class name in upper case ("TFORM1");
// false when the program holds none.
bool InitInheritedComponent(TComponent* instance);

} // namespace fmx
