// The parts of the settings screen that look at the link layer and the
// update records: the phone-link code and its QR picture, the linked
// phones, and the update row; with the requests they make.
#include "shell/app.h"
#include "process/version.h"

#include "links/link_pump.h"
#include "pairing/link_code.h"
#include "pairing/link_endpoint.h"

#include <algorithm>

namespace tolvenar::shell {

namespace action = settings_screen::action;
using settings_screen::PhonePageView;

PhonePageView App::phone_page_view() const {
    PhonePageView view;
    const links::LinkDevices& link = m_link;
    view.error = link.link_error;
    view.busy = !link.handle && link.listener_outcome.has_value();
    if (!link.phone_linking) return view;
    if (!link.handle) {
        if (!link.link_error) view.code = PhonePageView::Code::Preparing;
        return view;
    }
    const records::CodeStatus status = pairing::current_link_code(*link.handle);
    switch (status.kind) {
    case records::CodeStatus::Kind::None: break;
    case records::CodeStatus::Kind::Preparing: view.code = PhonePageView::Code::Preparing; break;
    case records::CodeStatus::Kind::Failed: view.code = PhonePageView::Code::Failed; break;
    case records::CodeStatus::Kind::Ready:
        view.code = PhonePageView::Code::Ready;
        view.code_text = status.code;
        // A picture made for an older code is not shown beside this one.
        if (link.qr && link.qr->code == status.code) view.qr = &link.qr->texture;
        break;
    }
    return view;
}

updates::UpdateRowInputs App::settings_update_row() const {
    return m_updates.update_row(process::program_version());
}

void App::carry_out_phone_action(const settings_screen::SettingsAction& chosen) {
    switch (chosen.code) {
    case action::SHOW_PHONE_CODE: links::start_phone_linking(link_host()); break;
    case action::STOP_PHONE_CODE: links::stop_phone_linking(link_host()); break;
    case action::UNLINK_PHONE:
        // Pending like any other change; the link layer forgets the phone
        // from the next logic pass on.
        std::erase_if(m_store.current.linked,
                      [&](const settings_store::LinkedDevice& device) { return device.id == chosen.id; });
        break;
    case action::CHECK_UPDATES:
        m_updates.check_now();
        break;
    default: break;
    }
}

}  // namespace tolvenar::shell
