#pragma once
// A bare libcurl GET for the harness and simulator tests, so that they depend on nothing of the
// program's own client.

#include <curl/curl.h>
#include <strings.h>

#include <string>

struct TFetch {
    CURLcode Code = CURLE_OK;
    // Stays 0 when no response status was received, as after a failed handshake.
    long Status = 0;
    std::string Body;
    std::string ContentEncoding;
    std::string Location;
    std::string RetryAfter;
};

struct TFetchOptions {
    std::string CaFile = {};
    std::string CertFile = {}, KeyFile = {}, KeyPass = {};
    bool Decode = false;             // ask for gzip and deflate and decode them
    long LowSpeedSeconds = 0;        // give up after this long without data
    std::string AcceptEncoding = {}; // sent as is, not decoded
    long TimeoutSeconds = 30;        // the whole transfer's limit
};

// Called once per received chunk, so it must append. Returning any other count than the one
// received would make libcurl abort the transfer.
inline size_t CurlCollect(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

inline size_t CurlHeader(char* data, size_t size, size_t n, void* out) {
    const std::string line(data, size * n);
    auto* f = static_cast<TFetch*>(out);
    // Matches the name without regard to case, then picks the field by the name's first letter; a
    // further header needs an initial other than C or L and its own branch.
    auto value = [&](const char* name) -> std::string* {
        const size_t len = std::char_traits<char>::length(name);
        if (line.size() > len && strncasecmp(line.c_str(), name, len) == 0)
            return name[0] == 'C' ? &f->ContentEncoding : name[0] == 'L' ? &f->Location : &f->RetryAfter;
        return nullptr;
    };
    for (const char* name : {"Content-Encoding:", "Location:", "Retry-After:"})
        if (std::string* target = value(name)) {
            // "Location: /a\r\n" is cut to " /a\r\n", then trimmed to "/a".
            std::string v = line.substr(std::char_traits<char>::length(name));
            while (!v.empty() && (v.front() == ' '))
                v.erase(0, 1);
            while (!v.empty() && (v.back() == '\r' || v.back() == '\n'))
                v.pop_back();
            *target = v;
        }
    return size * n;
}

inline TFetch Fetch(const std::string& url, const TFetchOptions& o = {}) {
    TFetch f;
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, CurlCollect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &f.Body);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, CurlHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &f);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, o.TimeoutSeconds);
    if (!o.CaFile.empty())
        curl_easy_setopt(h, CURLOPT_CAINFO, o.CaFile.c_str());
    if (!o.CertFile.empty()) {
        curl_easy_setopt(h, CURLOPT_SSLCERT, o.CertFile.c_str());
        curl_easy_setopt(h, CURLOPT_SSLKEY, o.KeyFile.c_str());
        curl_easy_setopt(h, CURLOPT_KEYPASSWD, o.KeyPass.c_str());
    }
    curl_slist* headers = nullptr;
    if (o.Decode) {
        curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    } else if (!o.AcceptEncoding.empty()) {
        headers = curl_slist_append(headers, ("Accept-Encoding: " + o.AcceptEncoding).c_str());
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    }
    if (o.LowSpeedSeconds > 0) {
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, o.LowSpeedSeconds);
    }
    f.Code = curl_easy_perform(h);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &f.Status);
    curl_easy_cleanup(h);
    curl_slist_free_all(headers);
    return f;
}
