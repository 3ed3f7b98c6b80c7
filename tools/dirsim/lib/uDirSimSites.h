#pragma once
// Firm web sites on *.localhost: a home page whose anchors come in every form a crawler meets, linked
// pages with e-mail addresses written plainly, spelled out ("[at]", "(собака)", " AT ", "[dot]"...) or
// assembled by a script, image names with "@", valid and invalid taxpayer numbers, gzip and deflate
// bodies, windows-1251 and UTF-8 pages, redirects, 404s, empty, slow and never-ending pages.
// Pure functions of the directory; any thread may call them.

#include "uDirSimData.h"

#include <string>
#include <vector>

namespace dirsim {

// Something put on a page for an extractor to find (or, when Findable is false, to pass over).
struct TPlanted {
    std::string Value;   // the address or number an extractor reports
    std::string Written; // how the page writes it
    bool Findable = true;
};

struct TSitePage {
    std::string Path;  // as the server sees it (decoded, without the query)
    std::string Query; // the query string the home page links it with, if any
    int Status = 200;
    bool Linked = false; // a crawler that reads the home page through windows-1251 follows a link to it
    bool Empty = false, Slow = false, Never = false;
    std::vector<TPlanted> Emails, Inns;
};

struct TSiteTruth {
    std::string Url; // the fetchable home address (http(s)://label.localhost:port/)
    std::string Label;
    bool Https = false;
    TSiteKind Kind = TSiteKind::Normal;
    std::string Charset;          // "utf-8" or "windows-1251"
    std::string Encoding;         // "gzip", "deflate" or ""
    std::vector<TSitePage> Pages; // the home page first
};

struct TSiteReply {
    int Status = 200;
    std::string ContentType;
    std::string Body; // in the page's charset
    std::string Location;
    std::string Encoding; // to apply when the client accepts it
    int DelayMs = 0;
    bool Never = false;      // half the body, then nothing more
    bool PreEncoded = false; // Body is already in Encoding, sent so whatever the client accepts
};

class TSites {
public:
    TSites(const TDirectory& directory, int slowMs);

    TSiteTruth Truth(const TFirmInfo& firm, int slot) const;
    // A request for `path` (decoded) on the host whose first label is `label`.
    TSiteReply Answer(const std::string& label, const std::string& path, bool https) const;
    // The redirect wrapper host: sends the client on to the target after "?".
    static TSiteReply Unwrap(const std::string& target);

private:
    struct TBuilt;
    TBuilt Build(const TFirmInfo& firm, int slot) const;
    const TDirectory& Dir;
    int SlowMs;
};

} // namespace dirsim
