#pragma once
#include <QString>
#include <optional>

// The office network's way out: which HTTP proxy, if any, carries a request to the server.
// One rule for the SOAP exchange and the upload.

struct ProxyRoute {
  QString host;  // empty: straight to the server
  int port = 0;
  QString user;  // for Proxy-Authorization, when the proxy address names one
  QString password;
  bool direct() const { return host.isEmpty(); }
};

// "host:port", "http://host:port" or "http://user:password@host:port"; the port defaults to 1080
// (curl's). nullopt for anything else (another scheme, a bad port, no host).
std::optional<ProxyRoute> ParseProxy(const QString& text);

// Whether a no_proxy list ("*", or names and domain suffixes separated by commas, a leading dot
// allowed) covers the host.
bool NoProxyCovers(const QString& list, const QString& host);

// The proxy for a request to host over scheme ("http" or "https"): the "proxy" key of [servidor]
// when present ("nenhum": none), else the environment's (http_proxy for http, https_proxy or
// HTTPS_PROXY for https, then all_proxy or ALL_PROXY); none when no_proxy (or NO_PROXY) covers the
// host. nullopt with *error when the chosen setting is not a usable proxy address.
std::optional<ProxyRoute> ProxyFor(const QString& scheme, const QString& host, QString* error);

// A file of certificate authorities to trust instead of the system's (ZIDE_CA_FILE); empty: the
// system's.
QString CaFileOverride();
