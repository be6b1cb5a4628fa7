#include "serveraccess/DbError.h"

namespace serveraccess {

DbError::DbError(const QString& text, const QString& sqlState, int nativeError)
    : std::runtime_error(text.toStdString()), text_(text), sqlState_(sqlState),
      nativeError_(nativeError) {}

} // namespace serveraccess
