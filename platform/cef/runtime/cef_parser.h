// JSON reading and writing of framework values.
#ifndef LORVAN_PLATFORM_CEF_RUNTIME_CEF_PARSER_H_
#define LORVAN_PLATFORM_CEF_RUNTIME_CEF_PARSER_H_

#include "platform/cef/runtime/cef_string.h"
#include "platform/cef/runtime/cef_types.h"
#include "platform/cef/runtime/cef_values.h"

// Parses JSON text; null on any error. Numbers that are integers within the
// 32-bit range become VTYPE_INT, all others VTYPE_DOUBLE. Any JSON value may
// stand at the top. Nesting deeper than 200 levels is an error.
CefRefPtr<CefValue> CefParseJSON(const CefString& json_string,
                                 cef_json_parser_options_t options);

// As CefParseJSON; on failure sets the error code and a message of the form
// "Line: 1, column: 7, Syntax error." and answers null. On success the code
// is JSON_NO_ERROR and the message empty.
CefRefPtr<CefValue> CefParseJSONAndReturnError(
    const CefString& json_string,
    cef_json_parser_options_t options,
    cef_json_parser_error_t& error_code_out,
    CefString& error_msg_out);

// Writes a value as JSON (compact unless JSON_WRITER_PRETTY_PRINT);
// dictionary members come in key order. Empty text for a missing or
// VTYPE_INVALID value; a VTYPE_NULL value is "null".
CefString CefWriteJSON(CefRefPtr<CefValue> node,
                       cef_json_writer_options_t options);

#endif  // LORVAN_PLATFORM_CEF_RUNTIME_CEF_PARSER_H_
