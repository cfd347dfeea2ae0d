/*
 * Reads a field by number through the shared engine, raising runtime error 5 if it is not text.
 */
#include "contacts/field_text.h"

#include "contacts/record_engine.h"
#include "toolkit/toolkit.h"

namespace contacts {

std::string_view readTextField(int fieldNumber) {
    const FieldView value = recordEngine().readFieldView(fieldNumber);
    if (!value.isText) {
        toolkit::runtimeError(5);
    }
    return value.text;
}

}  // namespace contacts
