// Data-transfer objects: records that describe their members once, by key, and are loaded from
// and saved to any keyed store of texts.
//
// A record derives from DtObject<Source> and registers its members in GetMetaData; LoadFrom and
// SaveTo walk them against a source, which reads and writes a text, a list of texts, a record or
// a list of records under a key. The framework converts between member types and texts and
// decides what happens to missing or malformed values: reading never throws for them (one
// warning to the source's log module, the member keeps its default); writing stops at the first
// refusal of the source, which reaches the caller. The source decides what a key means.
//
// Warnings name the source and the key, and for a value that does not convert, its text; texts
// themselves (passwords among them) are never logged.
#pragma once

#include "foundation/utils/Convert.h"
#include "foundation/utils/EnumStringConverter.h"
#include "foundation/utils/Exceptions.h"

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace UtilsCpp {

namespace Internal {
void DtoLogCannotGet(int logModule, const char* source, const char* key);
void DtoLogCannotConvert(int logModule, const char* source, const char* key, const std::string& text);
bool DtoToBool(const std::string& text, bool& value);
bool DtoToUInt16(const std::string& text, unsigned short& value);
bool DtoToUInt32(const std::string& text, unsigned int& value);
std::string DtoFromUInt16(unsigned short value);
std::string DtoFromUInt32(unsigned int value);
} // namespace Internal

// ---- record lists of a type the source does not know --------------------------------------------

template <class Record> class AnonymousContainer {
public:
    // Over the caller's vector, which stays the caller's; null throws InvalidArgumentException.
    template <class T> explicit AnonymousContainer(std::vector<T>* records) {
        static_assert(std::is_base_of_v<Record, T>, "the records of the list derive from the record type");
        if (records == nullptr)
            throw InvalidArgumentException(GetStdExceptionMsg("AnonymousContainer", __FILE__, __LINE__));
        m_create = &_CreateObject<T>;
        m_reset = &_ResetObject<T>;
        m_add = [records](Record& record) { _Add<T>(records, record); };
    }

    // A new default-constructed record of the concrete type.
    std::unique_ptr<Record> CreateObject() const { return m_create(); }
    // Assigns a default-constructed record of the concrete type to the record.
    void ResetObject(Record& record) const { m_reset(record); }
    // Appends a copy of the record to the caller's vector.
    void Add(Record& record) const { m_add(record); }

    template <class T> static std::unique_ptr<Record> _CreateObject() { return std::make_unique<T>(); }
    // The record must be of the concrete type (std::bad_cast otherwise).
    template <class T> static void _ResetObject(Record& record) { dynamic_cast<T&>(record) = T(); }
    template <class T> static void _Add(std::vector<T>* records, Record& record) {
        records->push_back(dynamic_cast<T&>(record));
    }

private:
    std::function<std::unique_ptr<Record>()> m_create;
    std::function<void(Record&)> m_reset;
    std::function<void(Record&)> m_add;
};

// What a source does in _GetDtObjectList: each element, in order, is loaded into a scratch record
// that starts from the defaults, and a copy of it is added to the caller's vector; so members an
// element lacks never carry over from the one before.
template <class Record, class ElementSource>
void LoadDtObjectList(const AnonymousContainer<Record>& container, const std::vector<ElementSource*>& elements) {
    std::unique_ptr<Record> scratch = container.CreateObject();
    for (ElementSource* element : elements) {
        scratch->LoadFrom(*element);
        container.Add(*scratch);
        container.ResetObject(*scratch);
    }
}

// ---- field descriptions ------------------------------------------------------------------------

template <class Source> class DtoMetadataBase0 {
public:
    // One registered member.
    struct Field {
        using Function = std::function<void(Source&, const char*)>;

        // A null key throws InvalidArgumentException.
        Field(const char* key, Function load, Function save)
            : name(key), loader(std::move(load)), saver(std::move(save)) {
            if (name == nullptr)
                throw InvalidArgumentException(GetStdExceptionMsg("Field", __FILE__, __LINE__));
        }

        const char* name; // not copied: it must outlive the description (records pass literals)
        Function loader;
        Function saver;
    };
};

// The members of one record, in registration order; built afresh for each LoadFrom and SaveTo.
template <class Source, class Record> class DtoMetadata : public DtoMetadataBase0<Source> {
public:
    using Field = typename DtoMetadataBase0<Source>::Field;
    template <class T> using ListGetter = void (Source::*)(std::vector<T>&, const std::string&);
    template <class T> using ListSetter = void (Source::*)(const std::vector<T>&, const std::string&);

    DtoMetadata& Add(std::string& member, const char* key) { return AddValue(member, key); }
    DtoMetadata& Add(bool& member, const char* key) { return AddValue(member, key); }
    DtoMetadata& Add(unsigned short& member, const char* key) { return AddValue(member, key); }
    DtoMetadata& Add(unsigned int& member, const char* key) { return AddValue(member, key); }

    // An enumeration whose values are the positions of the converter's codes.
    template <class E, const std::vector<std::string>* Codes>
    DtoMetadata& Add(E& member, const char* key, const PureListEnumStringConverter<E, Codes>& converter) {
        m_fields.emplace_back(
            key, [&member, converter](Source& s, const char* k) { s.GetValue(member, std::string(k), converter); },
            [&member, converter](Source& s, const char* k) { s.SetValue(member, std::string(k), converter); });
        return *this;
    }

    // A list of texts or numbers, read and written by the source's list accessors.
    template <class T>
    DtoMetadata& AddSimpleList(std::vector<T>& member, const char* key, std::type_identity_t<ListGetter<T>> getter,
                               std::type_identity_t<ListSetter<T>> setter) {
        m_fields.emplace_back(
            key, [&member, getter](Source& s, const char* k) { (s.*getter)(member, std::string(k)); },
            [&member, setter](Source& s, const char* k) { (s.*setter)(member, std::string(k)); });
        return *this;
    }

    // A member the record reads and writes itself (a record or a list of records).
    DtoMetadata& Add(Field field) {
        m_fields.push_back(std::move(field));
        return *this;
    }

    const std::vector<Field>& GetFields() const { return m_fields; }

private:
    template <class T> DtoMetadata& AddValue(T& member, const char* key) {
        m_fields.emplace_back(
            key, [&member](Source& s, const char* k) { s.GetValue(member, std::string(k)); },
            [&member](Source& s, const char* k) { s.SetValue(member, std::string(k)); });
        return *this;
    }

    std::vector<Field> m_fields;
};

// ---- records -------------------------------------------------------------------------------------

template <class Source, class Record = void> class DtObject;

// The non-virtual part of the record base: loading and saving by the registered fields.
template <class Source, class Record> class DtObject {
public:
    // Each field in registration order, then PostLoad. Nothing is caught here: the loaders
    // themselves turn every failure of the source into a warning. An empty loader throws
    // std::bad_function_call.
    void LoadFrom(Source& source) {
        Record& self = static_cast<Record&>(*this);
        DtoMetadata<Source, Record> meta;
        self.GetMetaData(meta);
        for (const auto& field : meta.GetFields())
            field.loader(source, field.name);
        self.PostLoad();
    }

    // PreSave, then each field in registration order; the first exception of the source ends it.
    void SaveTo(Source& source) {
        Record& self = static_cast<Record&>(*this);
        self.PreSave();
        DtoMetadata<Source, Record> meta;
        self.GetMetaData(meta);
        for (const auto& field : meta.GetFields())
            field.saver(source, field.name);
    }

protected:
    DtObject() = default;
    DtObject(const DtObject&) = default;
    DtObject& operator=(const DtObject&) = default;
    ~DtObject() = default;
};

// The record base. A record is default-constructible, copyable and assignable, and its
// constructor sets every member's default.
template <class Source> class DtObject<Source, void> : public DtObject<Source, DtObject<Source, void>> {
public:
    using Metadata = DtoMetadata<Source, DtObject>;

    DtObject() = default;
    DtObject(const DtObject&) = default;
    DtObject& operator=(const DtObject&) = default;
    virtual ~DtObject() = default;

    virtual void GetMetaData(Metadata& meta) = 0;
    // After every member was read (also when all failed).
    virtual void PostLoad() {}
    // Before the first member is written.
    virtual void PreSave() {}
};

// ---- sources -------------------------------------------------------------------------------------

template <class Key> class DtSourceBase0 {
public:
    // name: the source's name in the warnings; it must outlive the source.
    DtSourceBase0(int logModule, const char* name) : m_logModule(logModule), m_name(name != nullptr ? name : "") {}
    DtSourceBase0(const DtSourceBase0&) = default;
    DtSourceBase0& operator=(const DtSourceBase0&) = default;
    virtual ~DtSourceBase0() = default;

    // Each reports a failure by throwing.
    virtual void _SetString(const std::string& value, const Key& key) = 0;
    virtual void _SetStringList(const std::vector<std::string>& list, const Key& key) = 0;
    virtual void _GetString(std::string& value, const Key& key) = 0;
    virtual void _GetStringList(std::vector<std::string>& list, const Key& key) = 0;

    // Reads straight into the value; a failure of the source (of any kind) is a warning and false.
    bool GetStringHandlingException(std::string& value, const Key& key) {
        try {
            _GetString(value, key);
            return true;
        } catch (...) {
            LogCannotGet(key);
            return false;
        }
    }
    bool GetStringListHandlingException(std::vector<std::string>& list, const Key& key) {
        try {
            _GetStringList(list, key);
            return true;
        } catch (...) {
            LogCannotGet(key);
            return false;
        }
    }

    int GetLogModule() const { return m_logModule; }
    const char* GetName() const { return m_name; }

protected:
    void LogCannotGet(const Key& key) const { Internal::DtoLogCannotGet(m_logModule, m_name, key.c_str()); }
    void LogCannotConvert(const Key& key, const std::string& text) const {
        Internal::DtoLogCannotConvert(m_logModule, m_name, key.c_str(), text);
    }

    int m_logModule;
    const char* m_name;
};

template <class Key> class DtSourceBase01 : public DtSourceBase0<Key> {
public:
    using DtSourceBase0<Key>::DtSourceBase0;

    // Appends the converted values of the non-empty texts under the key (the vector is not
    // cleared); a text that does not convert is a warning and is skipped. convert(text, value)
    // returns true on success.
    template <class T, class Convert>
    void GetStringListAndConvert(std::vector<T>& value, const Key& key, Convert convert) {
        std::vector<std::string> texts;
        this->GetStringListHandlingException(texts, key);
        for (const std::string& text : texts) {
            if (text.empty())
                continue;
            T v{};
            if (convert(text, v))
                value.push_back(v);
            else
                this->LogCannotConvert(key, text);
        }
    }

    // Writes the texts of the values as one list; convert(value) gives the text.
    template <class T, class Convert>
    void ConvertAndSetStringList(const std::vector<T>& value, const Key& key, Convert convert) {
        std::vector<std::string> texts;
        texts.reserve(value.size());
        for (const T& v : value)
            texts.push_back(convert(v));
        this->_SetStringList(texts, key);
    }
};

template <class Key, class Converter> class DtSourceBase1 : public DtSourceBase01<Key> {
public:
    DtSourceBase1(int logModule, const char* name, Converter converter = Converter())
        : DtSourceBase01<Key>(logModule, name), m_converter(std::move(converter)) {}

    const Converter& GetConverter() const { return m_converter; }

protected:
    Converter m_converter;
};

template <class Key, class Converter, class Record> class DtSourceBase2 : public DtSourceBase1<Key, Converter> {
public:
    using DtSourceBase1<Key, Converter>::DtSourceBase1;

    virtual void _SetDtObject(Record& record, const Key& key) = 0;
    virtual void _SetDtObjectList(std::vector<Record*>& records, const Key& key) = 0;
    virtual void _GetDtObject(Record& record, const Key& key) = 0;
    virtual void _GetDtObjectList(AnonymousContainer<Record>& container, const Key& key) = 0;

    bool GetDtObjectListHandlingException(AnonymousContainer<Record>& container, const Key& key) {
        try {
            _GetDtObjectList(container, key);
            return true;
        } catch (...) {
            this->LogCannotGet(key);
            return false;
        }
    }
};

template <class Key, class Converter, class Record> class DtSource : public DtSourceBase2<Key, Converter, Record> {
public:
    using DtSourceBase2<Key, Converter, Record>::DtSourceBase2;

    // True when the member was set. An empty text (an absent key, or a failure already logged)
    // leaves a boolean, a number or an enumeration unchanged; a text that does not convert is a
    // warning and leaves it unchanged too (an enumeration becomes its end value).
    bool GetValue(std::string& member, const Key& key) { return this->GetStringHandlingException(member, key); }
    bool GetValue(bool& member, const Key& key) { return GetConverted(member, key, Internal::DtoToBool); }
    bool GetValue(unsigned short& member, const Key& key) { return GetConverted(member, key, Internal::DtoToUInt16); }
    bool GetValue(unsigned int& member, const Key& key) { return GetConverted(member, key, Internal::DtoToUInt32); }
    template <class E, const std::vector<std::string>* Codes>
    bool GetValue(E& member, const Key& key, const PureListEnumStringConverter<E, Codes>& converter) {
        std::string text;
        this->GetStringHandlingException(text, key);
        if (text.empty())
            return false;
        int err = 0;
        member = converter.From(text, &err);
        if (err != 0) {
            this->LogCannotConvert(key, text);
            return false;
        }
        return true;
    }

    void SetValue(const std::string& member, const Key& key) { this->_SetString(member, key); }
    void SetValue(const bool& member, const Key& key) { this->_SetString(member ? TrueString : FalseString, key); }
    void SetValue(const unsigned short& member, const Key& key) {
        this->_SetString(Internal::DtoFromUInt16(member), key);
    }
    void SetValue(const unsigned int& member, const Key& key) {
        this->_SetString(Internal::DtoFromUInt32(member), key);
    }
    // A value without a code writes the empty text.
    template <class E, const std::vector<std::string>* Codes>
    void SetValue(const E& member, const Key& key, const PureListEnumStringConverter<E, Codes>& converter) {
        this->_SetString(converter.To(member), key);
    }

    void GetSimpleList(std::vector<std::string>& member, const Key& key) {
        this->GetStringListHandlingException(member, key);
    }
    void GetSimpleList(std::vector<unsigned int>& member, const Key& key) {
        this->GetStringListAndConvert(member, key, Internal::DtoToUInt32);
    }
    void SetSimpleList(const std::vector<std::string>& member, const Key& key) { this->_SetStringList(member, key); }
    void SetSimpleList(const std::vector<unsigned int>& member, const Key& key) {
        this->ConvertAndSetStringList(member, key, Internal::DtoFromUInt32);
    }

private:
    template <class T, class Convert> bool GetConverted(T& member, const Key& key, Convert convert) {
        std::string text;
        this->GetStringHandlingException(text, key);
        if (text.empty())
            return false;
        T value{};
        if (!convert(text, value)) {
            this->LogCannotConvert(key, text);
            return false;
        }
        member = value;
        return true;
    }
};

// The source interface of the system's records: keys are texts.
class StringExDtSource : public DtSource<std::string, StringConverterEx, DtObject<StringExDtSource>> {
public:
    using DtSource::DtSource;
};

} // namespace UtilsCpp
