#pragma once

// PEM texts for tests of the settings and the login: made once for these tests and
// secure nothing.

namespace test_support {

// A throwaway certificate and its key, made for these tests alone (they secure
// nothing), and a key of another pair.
inline constexpr char kClientCertificate[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBiDCCAS2gAwIBAgIUCX68Ca7ueTHQNWcOH2IJAvuYgmEwCgYIKoZIzj0EAwIw\n"
    "GDEWMBQGA1UEAwwNc2V0dGluZ3MgdGVzdDAgFw0yNjEyMTUxOTAxMzlaGA8yMTI2\n"
    "MTEyMTE5MDEzOVowGDEWMBQGA1UEAwwNc2V0dGluZ3MgdGVzdDBZMBMGByqGSM49\n"
    "AgEGCCqGSM49AwEHA0IABAverEHVovUXGIUstGK9b60tTn1RL8nlJCjikpOD07mT\n"
    "bGYdiZkQDPECM23JWMkguSRyZAii7ncx6du7p4tI50+jUzBRMB0GA1UdDgQWBBRf\n"
    "AP5BMcuXtXtimqniOcMP/rGDQDAfBgNVHSMEGDAWgBRfAP5BMcuXtXtimqniOcMP\n"
    "/rGDQDAPBgNVHRMBAf8EBTADAQH/MAoGCCqGSM49BAMCA0kAMEYCIQC5TtnP0CQW\n"
    "2QwGftayZzQ2Y1OtwCEpbhxFNwBf8OJfngIhAMwXCb7gr9kzP6DXRW5/+8YyO+7Z\n"
    "5mrv6Um/SlCq3sOy\n"
    "-----END CERTIFICATE-----\n";
inline constexpr char kClientKey[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgRgmrmJnfo+BruQ+h\n"
    "ydg8xTcCthZP9hzJcb+oO+J0vEShRANCAAQL3qxB1aL1FxiFLLRivW+tLU59US/J\n"
    "5SQo4pKTg9O5k2xmHYmZEAzxAjNtyVjJILkkcmQIou53Menbu6eLSOdP\n"
    "-----END PRIVATE KEY-----\n";
inline constexpr char kServerPublicKey[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAm2vmJm5w3Igdzk2xZ/Z7\n"
    "xqinA3anEPalZuX3TNQJjAYgEAeERpAojbTerw67WksWMoFK/lEbampgheL47umF\n"
    "eMEX6piXvN/oLNi4vkvK/QmqzSD/tOhGx8TD7sxaK/UsxUvxRtAS8FNIl/vpGGOG\n"
    "InU0UuzFb1m8zNhx6iSTb78TpwmCah0t5Hwo/WA6vLHGHSEzGNh/wrsdHoDd8nlt\n"
    "9inzBKMX4/CmoYSjYh2yJR6bPiOl9mq7y281UyaftjhE1wSUFh8ayNGeD1GhYhiy\n"
    "VXNuTFBskRItCDDm92CPTXN/uffr8oPE4mK2vgYxOHaRHj6nAELLAD2dTZFOHgXe\n"
    "HQIDAQAB\n"
    "-----END PUBLIC KEY-----\n";
inline constexpr char kOtherKey[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg1/aaSIRo1U8P0+kC\n"
    "hj4rHGytTV34C5GYL1Fj0O8c1eehRANCAAQdQ5djHPXSOntgtTc2mO3OEzUiCIl8\n"
    "xdibMn6fexV8UYnLdqCPwPQ3QiTRbXc3LpUWVmQXxfbYyqG/asa2zoJC\n"
    "-----END PRIVATE KEY-----\n";

}  // namespace test_support
