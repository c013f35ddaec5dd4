/*
 * Verifies a downloaded installer in stages: it reads the public key and the signature, checks the
 * minisign signature over the bytes, then compares any version named in the signed trusted comment
 * with the version the endpoint announced. The first failing stage's error is returned unchanged.
 */
#include "updater/signature.h"

#include <string>

#include "updater/check.h"
#include "updater/minisign.h"
#include "updater/semver.h"

namespace quorvane::updater {

Expected<void> verify_update_signature(const UpdateInfo& info,
                                       std::span<const std::uint8_t> bytes) {
  auto key = read_public_key(info.pubkey);
  if (!key)
    return std::unexpected(key.error());
  auto signature = read_signature(info.signature);
  if (!signature)
    return std::unexpected(signature.error());
  if (auto ok = verify_minisign(*key, *signature, bytes); !ok)
    return ok;

  // The trusted comment is covered by the global signature, so a version stated there binds the
  // installer to the release the endpoint announced.
  auto field = signed_version_field(signature->trusted_comment);
  // With no version in the trusted comment, the update is refused only when require_signed_version
  // is set; otherwise the signature alone decides.
  if (!field) {
    if (info.require_signed_version)
      return fail(ErrorKind::Signature,
                  "The update signature does not specify the version it was signed for, which "
                  "`requireSignedVersion` requires. Re-sign and re-publish this release, or "
                  "disable `requireSignedVersion`.");
    return {};
  }
  auto signed_version = parse_semver(strip_leading_v(*field));
  auto announced = parse_semver(strip_leading_v(info.version));
  // When both texts parse as versions they are compared as versions, so "v1.2.0" and "1.2.0"
  // agree; otherwise the raw field must equal the announced text exactly.
  bool accepted = signed_version && announced ? compare_versions(*signed_version, *announced) == 0
                                              : *field == info.version;
  if (accepted)
    return {};
  return fail(ErrorKind::Signature,
              "The update was signed for version " + std::string(*field) +
                  " but the update endpoint announced version " + info.version +
                  ". The endpoint response may have been tampered with to force installing a "
                  "different release.");
}

}  // namespace quorvane::updater
