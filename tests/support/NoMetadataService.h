#pragma once

#include <string>

namespace OmbrelTest {

// The instance-metadata endpoint every test process starts with: a port on 127.0.0.1 that this
// process holds bound and never listens on, so a request there is refused at once.
const std::string& RefusingMetadataEndpoint();

}  // namespace OmbrelTest
