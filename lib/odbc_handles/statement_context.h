#pragma once
// A statement's view of its connection: where its implicit descriptors come
// from, how it asks to be freed, the connection's attributes and credentials.

#include <memory>

class Descriptor;
class OdbcAttributes;

namespace Nvx::Auth {
class NVXCredentialsProvider;
}

class IStatementContext {
 public:
  virtual ~IStatementContext() = default;
  // A new descriptor held by the connection (the statement gives it a role).
  virtual std::shared_ptr<Descriptor> AllocateDescriptor() = 0;
  // Removes the statement with this handle value from the connection and destroys it.
  virtual void DeallocateStatement(void* handle) = 0;
  virtual OdbcAttributes& GetConnectionAttributes() = 0;
  // Empty before the first connect.
  virtual std::shared_ptr<Nvx::Auth::NVXCredentialsProvider> GetCredentialProvider() = 0;
};
