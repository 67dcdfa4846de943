/*
 * Holds the parts of the attribute store that are not templates: copying a map, handing out a
 * stored value by reference, the two throwing helpers and the connection defaults. An identifier
 * becomes readable only once something has written it; until then a reader ends in HY092.
 */
#include "odbc_attributes.h"

#include <sql.h>
#include <sqlext.h>

OdbcAttributes::OdbcAttributes(const OdbcAttributes& other) {
  // Keeps the source locked for the whole copy, so a concurrent SetAttribute cannot rehash its map
  // halfway.
  std::scoped_lock both(mutex_, other.mutex_);
  attributes_.max_load_factor(other.attributes_.max_load_factor());
  attributes_ = other.attributes_;
}

const AttributeValue& OdbcAttributes::GetAttributeVariant(int id) const {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = attributes_.find(id);
  if (it == attributes_.end()) ThrowUnknownIdentifier("GetAttributeVariant");
  return it->second;
}

void OdbcAttributes::ThrowUnknownIdentifier(const char* function) {
  SqlException e(INVALID_ATTRIBUTE_OPTION_MESSAGE_, INVALID_ATTRIBUTE_OPTION_CODE_, SQL_ERROR);
  LogSqlExceptionThrow(__FILE__, __LINE__, function, e);
  throw e;
}

void OdbcAttributes::ThrowWrongType(const char* function) {
  SqlException e("Couldn't extract the attribute with requested type.", GENERAL_ERROR_CODE, SQL_ERROR);
  LogSqlExceptionThrow(__FILE__, __LINE__, function, e);
  throw e;
}

void ConnectionAttributes::SetDefaultValues() {
  // Locks the object once for the whole batch. SetInternalAttribute relies on that lock;
  // SetAttribute would lock the same non-recursive mutex again.
  std::lock_guard<OdbcAttributes> guard(*this);
  SetInternalAttribute(SQL_ATTR_CURRENT_CATALOG, std::string());
  // The literal's type picks the stored alternative: 0u is unsigned int, so GetAttribute<int> on
  // it would throw HY000.
  SetInternalAttribute(SQL_ATTR_CONNECTION_TIMEOUT, 0u);
  SetInternalAttribute(SQL_ATTR_LOGIN_TIMEOUT, 0u);
  SetInternalAttribute(SQL_ATTR_PACKET_SIZE, 0u);
  SetInternalAttribute(SQL_ATTR_ANSI_APP, 0);
  SetInternalAttribute(SQL_ATTR_ACCESS_MODE, static_cast<unsigned int>(SQL_MODE_READ_WRITE));
  SetInternalAttribute(SQL_ATTR_TXN_ISOLATION, static_cast<unsigned int>(SQL_TXN_READ_UNCOMMITTED));
  SetInternalAttribute(SQL_ATTR_METADATA_ID, static_cast<unsigned int>(SQL_FALSE));
  SetInternalAttribute(SQL_ATTR_AUTOCOMMIT, static_cast<unsigned int>(SQL_AUTOCOMMIT_ON));
  SetInternalAttribute(SQL_ATTR_ASYNC_ENABLE, static_cast<unsigned long>(SQL_ASYNC_ENABLE_OFF));
  SetInternalAttribute(SQL_ATTR_ODBC_CURSORS, static_cast<unsigned long>(SQL_CUR_USE_DRIVER));
  SetInternalAttribute(SQL_ATTR_AUTO_IPD, static_cast<unsigned int>(SQL_TRUE));
  SetInternalAttribute(SQL_ATTR_QUIET_MODE, static_cast<void*>(nullptr));
}
