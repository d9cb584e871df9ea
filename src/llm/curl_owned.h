// Ownership of libcurl's objects: each is released with its own libcurl function.
#pragma once

#include <memory>

#include <curl/curl.h>

namespace brevant {

/// The deleter that releases an object with `release`.
template <auto release> struct CurlRelease {
    template <typename T> void operator()(T* object) const {
        release(object);
    }
};

using EasyHandle = std::unique_ptr<CURL, CurlRelease<curl_easy_cleanup>>;
using MultiHandle = std::unique_ptr<CURLM, CurlRelease<curl_multi_cleanup>>;
using HeaderList = std::unique_ptr<curl_slist, CurlRelease<curl_slist_free_all>>;
using UrlHandle = std::unique_ptr<CURLU, CurlRelease<curl_url_cleanup>>;
/// A text that libcurl allocated (a URL part, say).
using CurlText = std::unique_ptr<char, CurlRelease<curl_free>>;

} // namespace brevant
