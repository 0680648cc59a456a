// The update steps in order, and what each leaves for the next.

#include "update/update.hpp"

namespace parvex_lib::update {

// Carries an update through three calls linked by two optionals: check stores an offer, download
// turns it into a verified package, install consumes that. The mutex covers only access to these
// two, not network or file work. The other members stay unchanged after construction, so they are
// read without it.
Updater::Updater(Settings settings, std::optional<std::filesystem::path> executable, bool portable)
    : m_settings(std::move(settings)), m_executable(std::move(executable)), m_portable(portable) {}

AppResult<void> Updater::refuse_when_portable() const {
  if (m_portable)
    return std::unexpected(AppError::message("绿色版不提供在线升级，下载新版本覆盖即可"));
  return {};
}

AppResult<std::optional<Offer>> Updater::check() {
  TRY_VOID(refuse_when_portable());
  // A failure returns here, before the kept offer and package are touched.
  std::optional<Offer> offer = TRY(update::check(m_settings));
  std::lock_guard lock(m_mutex);
  m_verified_package.reset();
  m_offer = offer;
  return offer;
}

AppResult<void> Updater::download(const DownloadEvents& events) {
  TRY_VOID(refuse_when_portable());
  std::optional<Offer> offer;
  {
    std::lock_guard lock(m_mutex);
    offer = m_offer;
  }
  if (!offer)
    return std::unexpected(AppError::message("没有可下载的新版本"));
  std::string package = TRY(update::download(*offer, events));
  // Must precede the store below, since install() does not verify again.
  TRY_VOID(verify(package, offer->signature, m_settings.public_key, offer->version));
  std::lock_guard lock(m_mutex);
  m_verified_package = std::move(package);
  return {};
}

AppResult<void> Updater::install() {
  TRY_VOID(refuse_when_portable());
  std::optional<std::string> package;
  {
    // Swapping with an empty optional takes and clears the package in one locked step, so a second
    // concurrent call finds none.
    std::lock_guard lock(m_mutex);
    package.swap(m_verified_package);
  }
  if (!package)
    return std::unexpected(AppError::message("没有已下载并验证的升级包"));
  if (!m_executable)
    return std::unexpected(AppError::message("找不到正在运行的程序文件"));
  return update::install(*package, *m_executable);
}

}  // namespace parvex_lib::update
