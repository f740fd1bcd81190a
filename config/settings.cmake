# Build settings of the built-in configuration. Packagers override them with -D on the cmake command line.
set(CORVANE_UPDATE_ENDPOINT "https://updates.corvane.app/desktop/latest.json" CACHE STRING
    "Update manifest address (HTTPS, path /desktop/latest.json)")
# Base64 of the two-line public-key file that update packages must be signed with. The signing key itself is
# held by the release process, never in this repository.
set(CORVANE_UPDATE_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDhENzhCRjMxMzQ5NTk5N0UKUldSK21aVTBNYjk0alRWNVZBbzBoYTY3OTl4MGpQL1lrQkRaRitJOHF5QkQ1SlBGWnU1TE9wNVIK"
    CACHE STRING "Update-signature public key")
set(CORVANE_AUTHOR_CREDIT "The Corvane developers" CACHE STRING "Author credit shown in the About box")
set(CORVANE_LICENSE "GPL-3.0-or-later" CACHE STRING "Licence of the package")
set(CORVANE_COPYRIGHT "Copyright © 2026 The Corvane developers" CACHE STRING "Copyright line of the About box")
set(CORVANE_SOURCE_URL "https://corvane.app/source" CACHE STRING "Source address shown in the About box")
# The signalling relay that devices of a sync group meet on when the user names none. It must accept this program's
# relay events (their signatures are not the standard ones); scripts/relay runs one.
set(CORVANE_SYNC_RELAY "wss://relay.corvane.app" CACHE STRING "Default device-sync relay address (wss:, or ws: on this computer)")
