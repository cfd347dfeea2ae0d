/*
 * Builds, writes and reads back contact files through RecordEngine, at the path derived from the
 * program's directory. Writing and reading each use an engine of their own and close it before
 * returning, so the program can open the file afterwards. An engine failure becomes a
 * runtime_error with the engine's text.
 */
#include "tests/support/contact_fixture.h"

#include <cstdio>
#include <stdexcept>

#include "contacts/contact_record.h"
#include "contacts/record_engine.h"
#include "toolkit/toolkit.h"

namespace support {

Contact contactNamed(const std::string& name) {
    return {name,    name + "的职务", name + "的单位",     name + "的地址",
            "10001", "010-1234",      name + "@example.cn"};
}

void removeContactFile() {
    const std::string path = contacts::contactFilePath(toolkit::programDirectory());
    std::remove(path.c_str());
    // A journal left behind could be taken by SQLite for the new file's and rolled back into it.
    std::remove((path + "-journal").c_str());
}

void writeContactFile(const std::vector<Contact>& records) {
    removeContactFile();
    contacts::RecordEngine engine;
    const std::string path = contacts::contactFilePath(toolkit::programDirectory());
    if (!engine.createFile(path, contacts::contactFields()) || !engine.openFile(path)) {
        throw std::runtime_error(engine.lastErrorText());
    }
    for (const Contact& record : records) {
        if (!engine.addRecord(record)) {
            throw std::runtime_error(engine.lastErrorText());
        }
    }
    engine.closeFile();
}

std::vector<Contact> readContactFile() {
    contacts::RecordEngine engine;
    if (!engine.openFile(contacts::contactFilePath(toolkit::programDirectory()))) {
        throw std::runtime_error(engine.lastErrorText());
    }
    std::vector<Contact> records;
    engine.goFirst();
    // The count bounds the walk, so an empty file gives an empty list without a field being read.
    for (std::int64_t n = 0; n < engine.recordCount(); ++n) {
        Contact record;
        for (int field = 1; field <= contacts::contactFieldCount; ++field) {
            // Engine fields count from 1, the array from 0: field 7 lands in record[6].
            record[field - 1] = engine.readField(field).text;
        }
        records.push_back(record);
        engine.skipRecords(1);
    }
    engine.closeFile();
    return records;
}

std::vector<Contact> contactsNamed(const QStringList& names) {
    std::vector<Contact> records;
    for (const QString& name : names) {
        records.push_back(contactNamed(name.toStdString()));
    }
    return records;
}

}  // namespace support
