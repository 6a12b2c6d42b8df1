// The camera over V4L2 through libv4l2, which converts a camera's own
// formats (YUYV, MJPEG) to I420. The first video node that captures is
// used; cameras also add metadata nodes, which do not.
#include <errno.h>
#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>

#include "video/camera.h"

namespace tolvenar::video {

namespace {

constexpr std::uint32_t WANTED_WIDTH = 640;
constexpr std::uint32_t WANTED_HEIGHT = 480;

std::string system_text(int error) { return std::strerror(error); }

bool captures(int fd) {
    v4l2_capability caps{};
    if (v4l2_ioctl(fd, VIDIOC_QUERYCAP, &caps) != 0) return false;
    // The capabilities field describes the whole physical device, while device_caps describes just
    // this node. Without the distinction, a camera's metadata node would pass for a capturing one.
    const std::uint32_t device = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
    return (device & V4L2_CAP_VIDEO_CAPTURE) && (device & (V4L2_CAP_READWRITE | V4L2_CAP_STREAMING));
}

std::vector<std::uint32_t> native_formats(int fd) {
    std::vector<std::uint32_t> out;
    // The driver ends the list by failing the call for the first index past it; 64 bounds the loop
    // in case one never does.
    for (std::uint32_t i = 0; i < 64; ++i) {
        v4l2_fmtdesc desc{};
        desc.index = i;
        desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (v4l2_ioctl(fd, VIDIOC_ENUM_FMT, &desc) != 0) break;
        // libv4l2 also lists the formats it produces by conversion and flags them as emulated.
        // Leaving them out lets the choice of pixels rest on what the camera delivers itself.
        if (!(desc.flags & V4L2_FMT_FLAG_EMULATED)) out.push_back(desc.pixelformat);
    }
    return out;
}

// Asks for the format at the wanted size, then at whatever size the device
// keeps; the device must give the format itself back.
Result<v4l2_format, CameraError> set_format(int fd, std::uint32_t pixel_format) {
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = WANTED_WIDTH;
    format.fmt.pix.height = WANTED_HEIGHT;
    format.fmt.pix.pixelformat = pixel_format;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    // Success alone is not enough, because a driver may change the request and still return 0, for
    // example answering NV12 with YUYV. A changed size is accepted, so callers must take width,
    // height and stride from the returned format.
    if (v4l2_ioctl(fd, VIDIOC_S_FMT, &format) == 0 && format.fmt.pix.pixelformat == pixel_format) return format;
    v4l2_format current{};
    current.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (v4l2_ioctl(fd, VIDIOC_G_FMT, &current) != 0)
        return fail(CameraError{CameraFailure::NoFormat, system_text(errno)});
    // Keeps the device's current size and fields and changes just the pixel format.
    current.fmt.pix.pixelformat = pixel_format;
    if (v4l2_ioctl(fd, VIDIOC_S_FMT, &current) != 0)
        return fail(CameraError{CameraFailure::NoFormat, system_text(errno)});
    if (current.fmt.pix.pixelformat != pixel_format)
        return fail(CameraError{CameraFailure::NoFormat, "the device does not give that format"});
    return current;
}

class V4l2Camera final : public CameraDevice {
public:
    // Takes ownership of fd, which the destructor closes.
    V4l2Camera(int fd, CameraFormat format, std::size_t image_bytes)
        : m_fd(fd), m_format(format), m_buffer(image_bytes) {}
    ~V4l2Camera() override { v4l2_close(m_fd); }

    CameraFormat format() const override { return m_format; }

    // An empty optional means no picture yet and the caller may try again; an error means the poll
    // or the read failed. The returned span points into m_buffer, so it is good only until the
    // next call or the end of this object.
    Result<std::optional<std::span<const std::uint8_t>>, CameraError> read_frame(Duration wait) override {
        pollfd fd{m_fd, POLLIN, 0};
        // Fractions are cut off: a wait of 900 microseconds becomes 0, which polls without
        // waiting.
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait).count();
        const int ready = poll(&fd, 1, static_cast<int>(ms));
        if (ready < 0 && errno != EINTR) return fail(error_of(errno));
        // Covers both a timeout (0) and a poll interrupted by a signal (-1 with EINTR).
        if (ready <= 0) return std::optional<std::span<const std::uint8_t>>{};
        if (fd.revents & (POLLERR | POLLHUP | POLLNVAL)) return fail(CameraError{CameraFailure::Disconnected, {}});
        const ssize_t n = v4l2_read(m_fd, m_buffer.data(), m_buffer.size());
        if (n < 0) {
            // The descriptor is non-blocking, so a read can still find no picture after poll
            // reported one.
            if (errno == EAGAIN || errno == EINTR) return std::optional<std::span<const std::uint8_t>>{};
            return fail(error_of(errno));
        }
        return std::optional<std::span<const std::uint8_t>>(std::span(m_buffer.data(), static_cast<std::size_t>(n)));
    }

private:
    static CameraError error_of(int error) {
        // These codes mean the device itself has gone, so they are reported like a hangup from
        // poll rather than as a failed read.
        if (error == ENODEV || error == ENXIO) return CameraError{CameraFailure::Disconnected, {}};
        return CameraError{CameraFailure::ReadFailed, system_text(error)};
    }

    int m_fd;
    CameraFormat m_format;
    std::vector<std::uint8_t> m_buffer;
};

// video0, video1, … in number order.
std::vector<std::filesystem::path> video_nodes(const std::filesystem::path& folder) {
    std::vector<std::pair<long, std::filesystem::path>> numbered;
    std::error_code ec;
    // With the error code passed in, a folder that can't be opened gives an empty range instead of
    // an exception, and so no nodes.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("video", 0) != 0 || name.size() == 5) continue;
        const std::string digits = name.substr(5);
        // At most six digits are let through, so stol cannot overflow or throw on an odd name.
        if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 6) continue;
        numbered.emplace_back(std::stol(digits), entry.path());
    }
    // Sorts on the number first, so video2 comes before video10, which sorting by name would
    // reverse.
    std::sort(numbered.begin(), numbered.end());
    std::vector<std::filesystem::path> out;
    for (auto& [number, path] : numbered) out.push_back(std::move(path));
    return out;
}

class V4l2Backend final : public CameraBackend {
public:
    explicit V4l2Backend(std::string folder) : m_folder(std::move(folder)) {}

    // Tries the nodes in order and skips those that can't be opened or don't capture. The first
    // that captures decides the outcome: if its format can't be set, that error is returned and
    // later nodes are not tried.
    Result<std::unique_ptr<CameraDevice>, CameraError> open_first() override {
        bool denied = false;
        std::optional<std::string> open_error;
        for (const auto& node : video_nodes(m_folder)) {
            const int fd = v4l2_open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) {
                // Saved at once, before another call can overwrite errno.
                const int error = errno;
                if (error == EACCES || error == EPERM) denied = true;
                else if (error != ENOENT && error != ENODEV && error != ENXIO && !open_error) open_error = system_text(error);
                continue;
            }
            if (!captures(fd)) {
                v4l2_close(fd);
                continue;
            }
            const std::vector<std::uint32_t> native = native_formats(fd);
            const std::uint32_t wanted =
                choose_camera_pixels(native) == CameraPixels::NV12 ? V4L2_PIX_FMT_NV12 : V4L2_PIX_FMT_YUV420;
            auto format = set_format(fd, wanted);
            if (!format) {
                v4l2_close(fd);
                return fail(format.release_error());
            }
            const v4l2_pix_format& pix = format->fmt.pix;
            CameraFormat camera{wanted == V4L2_PIX_FMT_NV12 ? CameraPixels::NV12 : CameraPixels::I420, pix.width,
                                pix.height, pix.bytesperline};
            // Takes the larger of the driver's size and two bytes per stride byte and row. At
            // 640x480 with a stride of 640 that is at least 614400 bytes, where a 4:2:0 picture
            // needs 460800.
            const std::size_t image = std::max<std::size_t>(pix.sizeimage, std::size_t{pix.bytesperline} * pix.height * 2);
            return std::unique_ptr<CameraDevice>(std::make_unique<V4l2Camera>(fd, camera, image));
        }
        // Reached when no node was usable. A refused permission outranks other open errors, and
        // NoDevice is left for when neither was seen.
        if (denied) return fail(CameraError{CameraFailure::AccessDenied, {}});
        if (open_error) return fail(CameraError{CameraFailure::OpenFailed, *open_error});
        return fail(CameraError{CameraFailure::NoDevice, {}});
    }

private:
    std::string m_folder;
};

}  // namespace

// Opens nothing yet; each open_first() scans the folder again, so a camera plugged in later can be
// found.
std::shared_ptr<CameraBackend> v4l2_camera_backend(std::string folder) {
    return std::make_shared<V4l2Backend>(std::move(folder));
}

}  // namespace tolvenar::video
