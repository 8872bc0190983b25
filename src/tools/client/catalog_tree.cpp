/*
 * Turns a catalog's frames into indented text lines for roots, archives, cabinets and binders.
 * RenderCatalog takes the frames in order and carries one thing between them, the last binder
 * name, since the details or missing-settings frame that follows is listed under it.
 * ParseBinderDetails needs that name too, to find where the numbers in a details payload end.
 */
#include "tools/client/catalog_tree.h"

#include "platform/text.h"
#include "protocol/velmor_protocol.h"

namespace velmor::tools::client {
namespace {

using namespace protocol;  // the frame and its reply codes

constexpr std::u16string_view kFrame = kFramePrefix.wide;

// A minus sign may stand first, so "-12" passes; empty text does not.
bool AllDigits(std::u16string_view text) {
  if (text.empty()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool sign = i == 0 && text[i] == u'-';
    if (!sign && (text[i] < u'0' || text[i] > u'9')) return false;
  }
  return true;
}

}  // namespace

bool ParseBinderDetails(const std::u16string& payload, const std::u16string& binderName, BinderDetails& out) {
  const std::u16string lengthAndName = platform::FormatZeroPadded(static_cast<int>(binderName.size()), 2) + binderName;
  // The id's width is not given, so the end of the numbers is searched for, from 12 (3 + 3 + an id
  // of 3 + 3) upwards. With the name "Abc", "0010020004200703AbcTitle" matches "03Abc" at 14: the
  // id is "00042", the position "007".
  for (std::size_t numbersEnd = 12; numbersEnd + lengthAndName.size() <= payload.size(); ++numbersEnd) {
    if (payload.compare(numbersEnd, lengthAndName.size(), lengthAndName) != 0) continue;
    const std::u16string_view numbers(payload.data(), numbersEnd);
    const std::u16string_view idField = numbers.substr(6, numbersEnd - 9);
    if (!AllDigits(numbers.substr(0, 3)) || !AllDigits(numbers.substr(3, 3)) || !AllDigits(idField) ||
        !AllDigits(numbers.substr(numbersEnd - 3))) {
      // The length and name may also turn up by chance; out stays untouched until the numbers fit
      // as well.
      continue;
    }
    out.labelType = platform::ParseLeadingInt(numbers.substr(0, 3));
    out.backColor = platform::ParseLeadingInt(numbers.substr(3, 3));
    out.id = platform::ParseLeadingInt(idField);
    out.position = platform::ParseLeadingInt(numbers.substr(numbersEnd - 3));
    out.name = binderName;
    out.title = payload.substr(numbersEnd + lengthAndName.size());
    return true;
  }
  return false;
}

std::vector<std::u16string> RenderCatalog(const std::vector<std::u16string>& frames) {
  std::vector<std::u16string> lines;
  std::u16string listedBinder;
  for (const std::u16string& frame : frames) {
    // Checked first because substr throws when it starts past the end.
    if (frame.size() < kFrame.size() + kReplyCodeDigits || frame.compare(0, kFrame.size(), kFrame) != 0) continue;
    const int code = platform::ParseLeadingInt(std::u16string_view(frame).substr(kFrame.size(), kReplyCodeDigits));
    const std::u16string payload = frame.substr(kFrame.size() + kReplyCodeDigits);
    switch (code) {
      case kReplyRoot:
        lines.push_back(payload);
        break;
      case kReplyArchive:
        lines.push_back(u"  " + payload);
        break;
      case kReplyCabinet:
        // A payload under three characters leaves the name empty instead of throwing.
        lines.push_back(u"    [" + payload.substr(0, 3) + u"] " +
                        payload.substr(std::min<std::size_t>(3, payload.size())));
        break;
      case kReplyBinderName:
        listedBinder = payload;
        break;
      case kReplyBinderDetails: {
        // The details are matched without the "Ex" prefix, but the line shows it.
        const std::u16string name = listedBinder.compare(0, 2, u"Ex") == 0 ? listedBinder.substr(2) : listedBinder;
        BinderDetails details;
        if (ParseBinderDetails(payload, name, details)) {
          lines.push_back(u"      #" + platform::ToU16(details.id) + u" " + listedBinder + u": " + details.title);
        } else {
          lines.push_back(u"      ? " + listedBinder + u" (" + payload + u")");
        }
        break;
      }
      case kReplyBinderMissing:
        lines.push_back(u"      - " + listedBinder + u" (no settings file: cannot be downloaded)");
        break;
      default:
        break;
    }
  }
  return lines;
}

}  // namespace velmor::tools::client
