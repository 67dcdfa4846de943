/*
 * Turns error answers of the store into typed errors, and reads from them the region or endpoint a
 * request should have gone to. Error names are tried against the store's own short table first and
 * then against the general one. A 200 answer can be marshalled too, since the store may report an
 * error in the body of a successful response; that path leaves the body stream where it was found.
 */
#include <nvx/zib/ZibErrorMarshaller.h>

#include <nvx/core/http/HttpResponse.h>
#include <nvx/core/http/URI.h>
#include <nvx/core/utils/xml/XmlSerializer.h>

#include <cstring>

namespace Nvx {
namespace Zib {

// The leading dot is part of the match, so what precedes it in a host name ends exactly at the
// last label before the domain.
const char ZIB_SERVICE_DOMAIN_SUFFIX[] = ".nvx-cloud.invalid";

// The match is exact and case-sensitive. The store's own error values are carried inside
// CoreErrors by a cast, so a caller must cast back to compare them. A null or unlisted name gives
// type 100 with an empty name.
Client::NVXError<Client::CoreErrors> GetZibErrorForName(const char* exceptionName) {
  static const std::pair<const char*, ZibErrors> kOwn[] = {
      {"NoSuchBucket", ZibErrors::NO_SUCH_BUCKET},
      {"NoSuchKey", ZibErrors::NO_SUCH_KEY},
  };
  if (exceptionName != nullptr) {
    for (const auto& [name, kind] : kOwn) {
      if (std::strcmp(exceptionName, name) == 0) {
        return Client::NVXError<Client::CoreErrors>(static_cast<Client::CoreErrors>(kind), name, "", false);
      }
    }
  }
  return Client::NVXError<Client::CoreErrors>(static_cast<Client::CoreErrors>(100), "", "", false);
}

}  // namespace Zib

namespace Client {

namespace {
// Must equal the literal 100 returned by GetZibErrorForName, because FindErrorByName compares
// against it to decide whether to ask the base class.
constexpr int kUnknown = 100;
constexpr int kInvalidParameterValue = 6;

std::string HeaderOf(const NVXError<CoreErrors>& error, const char* name) {
  const auto& headers = error.GetResponseHeaders();
  const auto found = headers.find(name);
  return found == headers.end() ? std::string() : found->second;
}

// The found flag separates an element that is present but empty from one that is absent; the text
// is empty in both cases.
std::string RootChildText(const NVXError<CoreErrors>& error, const char* name, bool& found) {
  found = false;
  const auto root = error.GetXmlPayload().GetRootElement();
  if (root.IsNull()) return {};
  const auto child = root.FirstChild(name);
  if (child.IsNull()) return {};
  found = true;
  return child.GetText();
}
}  // namespace

NVXError<CoreErrors> ZibErrorMarshaller::FindErrorByName(const char* exceptionName) const {
  NVXError<CoreErrors> error = Zib::GetZibErrorForName(exceptionName);
  if (static_cast<int>(error.GetErrorType()) != kUnknown) return error;
  return NVXErrorMarshaller::FindErrorByName(exceptionName);
}

NVXError<CoreErrors> ZibErrorMarshaller::Marshall(const Http::HttpResponse& response) const {
  if (response.GetResponseCode() != Http::HttpResponseCode::OK) return XmlErrorMarshaller::Marshall(response);
  std::string message = "Error in body of the response";
  std::string code;
  std::string requestId;
  auto& body = response.GetResponseBody();
  if (!body.good()) {
    return NVXError<CoreErrors>(static_cast<CoreErrors>(kInvalidParameterValue), "", message, false);
  }
  // Remembered because parsing consumes the stream.
  const auto position = body.tellg();
  const auto document = Utils::Xml::XmlDocument::CreateFromXmlStream(body);
  // The caller reads the body again from where it stood.
  body.clear();
  // Works only after the clear above: parsing may leave the fail bit set, and seekg does not move
  // a stream in that state.
  body.seekg(position);
  // If the body is not XML, or its root is not "Error", the code stays empty and the general
  // message set above is kept.
  if (document.WasParseSuccessful()) {
    const auto root = document.GetRootElement();
    if (!root.IsNull() && root.GetName() == "Error") {
      if (const auto node = root.FirstChild("Message"); !node.IsNull()) message = node.GetText();
      if (const auto node = root.FirstChild("Code"); !node.IsNull()) code = node.GetText();
      if (const auto node = root.FirstChild("RequestId"); !node.IsNull()) requestId = node.GetText();
    }
  }
  NVXError<CoreErrors> error = FindErrorByName(code.c_str());
  // Set after the lookup, which yields an error chosen by name alone.
  error.SetMessage(message);
  error.SetRequestId(requestId);
  return error;
}

// Tries three sources in turn: the region header, the Region element of the body, then the host in
// the location header. A Region element that is present but empty still ends the search.
std::string ZibErrorMarshaller::ExtractRegion(const NVXError<CoreErrors>& error) const {
  if (error.ResponseHeaderExists("x-nvz-bucket-region")) return HeaderOf(error, "x-nvz-bucket-region");
  bool found = false;
  std::string region = RootChildText(error, "Region", found);
  if (found) return region;
  if (!error.ResponseHeaderExists("location")) return {};
  const std::string authority = Http::URI(HeaderOf(error, "location")).GetAuthority();
  const std::size_t suffix = authority.find(Zib::ZIB_SERVICE_DOMAIN_SUFFIX);
  // A suffix at position 0 leaves no label before it, and suffix - 1 below would wrap around.
  if (suffix == std::string::npos || suffix == 0) return {};
  // Finds the start of the last label before the suffix. With "bucket.zib.eu-1" in front, the
  // suffix is at 15 and the dot at 10, so 4 characters from 11 give "eu-1". Without a dot the
  // label starts at 0.
  const std::size_t dot = authority.rfind('.', suffix - 1);
  std::string candidate = authority.substr(dot == std::string::npos ? 0 : dot + 1,
                                           suffix - (dot == std::string::npos ? 0 : dot + 1));
  // The order matters: "zib-fips-eu-1" becomes "fips-eu-1" and then "eu-1". Reversed, the "fips-"
  // would remain.
  if (candidate.rfind("zib-", 0) == 0) candidate.erase(0, 4);
  if (candidate.rfind("fips-", 0) == 0) candidate.erase(0, 5);
  return candidate;
}

// Here the location header comes before the body, and the result is the authority alone, without
// scheme or path.
std::string ZibErrorMarshaller::ExtractEndpoint(const NVXError<CoreErrors>& error) const {
  if (error.ResponseHeaderExists("location")) return Http::URI(HeaderOf(error, "location")).GetAuthority();
  bool found = false;
  const std::string endpoint = RootChildText(error, "Endpoint", found);
  if (!found) return {};
  return Http::URI(endpoint).GetAuthority();
}

}  // namespace Client
}  // namespace Nvx
