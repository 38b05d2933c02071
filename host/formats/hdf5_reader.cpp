// Photon-HDF5: photon_data/timestamps (integers in units of
// photon_data/timestamps_specs/timestamps_unit seconds), photon_data/detectors
// (the detector of each photon; optional with one detector) and, for TCSPC
// data, photon_data/nanotimes in bins of photon_data/nanotimes_specs/tcspc_unit
// seconds. The datasets are read in slices through the HDF5 library, so the
// photons never sit in memory all at once.
#include "formats/readers.h"

#include "failure.h"
#include "formats/photon_times.h"

#include <hdf5.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace fcs::host {

namespace {

// The number of photons per slice. The timestamp, detector and nanotime buffers each hold this
// many 64-bit values.
constexpr std::size_t kSlice = 1 << 16;
constexpr unsigned kHighestDetector = kHighestChannel;

// An HDF5 identifier closed by the function that fits it.
class Id {
public:
    Id() = default;
    Id(hid_t id, herr_t (*close)(hid_t)) : id_(id), close_(close) {}
    // The source is left at -1, so its destructor closes nothing. Declaring moves also removes
    // copying, so each identifier has exactly one owner.
    Id(Id&& o) noexcept : id_(o.id_), close_(o.close_) { o.id_ = -1; }
    Id& operator=(Id&& o) noexcept {
        // Swapping hands the target's old identifier to the source, which closes it when the
        // source is destroyed.
        std::swap(id_, o.id_);
        std::swap(close_, o.close_);
        return *this;
    }
    ~Id() {
        // HDF5 calls return a negative identifier on failure, so an Id built from a failed open
        // tests false and closes nothing.
        if (id_ >= 0 && close_) close_(id_);
    }
    hid_t get() const { return id_; }
    explicit operator bool() const { return id_ >= 0; }

private:
    hid_t id_ = -1;
    herr_t (*close_)(hid_t) = nullptr;
};

void quiet_library() {
    // The static initializer runs only once per process and turns off the library's automatic
    // printing of error stacks. Errors reach the user only through the Failure messages built from
    // return values.
    static const bool quiet = [] {
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
        return true;
    }();
    (void)quiet;
}

bool exists(hid_t file, const char* path) {
    // Each parent must exist before the link itself is asked for.
    std::string sofar;
    for (const char* p = path; *p; ++p) {
        // For "photon_data/timestamps_specs/timestamps_unit", this checks "photon_data" first,
        // then "photon_data/timestamps_specs", and finally the full path.
        if (*p == '/' && !sofar.empty() && H5Lexists(file, sofar.c_str(), H5P_DEFAULT) <= 0) return false;
        sofar += *p;
    }
    return H5Lexists(file, path, H5P_DEFAULT) > 0;
}

class PhotonHdf5Reader final : public IptSource {
public:
    PhotonHdf5Reader(Id file, std::string name, std::optional<std::uint64_t> size, const ReadOptions& options)
        : file_(std::move(file)), name_(std::move(name)), size_(size) {
        info_.format = "Photon-HDF5";
        if (!exists(file_.get(), "photon_data/timestamps"))
            throw Failure(name_ + ": a HDF5 file without photon_data/timestamps, so no Photon-HDF5 file of one spot");
        // count_ comes from the timestamps, and the detector and nanotime arrays must have the
        // same length.
        timestamps_ = open_array("photon_data/timestamps", &count_);
        TimeBase base;
        // scalar returns seconds between 0 and 1. For example, 1.25e-08 s becomes a unit of 12.5
        // ns.
        base.unit_ns = scalar("photon_data/timestamps_specs/timestamps_unit") * 1e9;
        char text[96];
        std::snprintf(text, sizeof text, "the timestamps unit of the file, %.10g s", base.unit_ns * 1e-9);
        base.unit_source = text;
        base.max_channel = kHighestDetector;
        std::uint64_t n = 0;
        if (exists(file_.get(), "photon_data/detectors")) {
            detectors_ = open_array("photon_data/detectors", &n);
            if (n != count_) throw mismatch("detectors", n);
        }
        if (exists(file_.get(), "photon_data/nanotimes")) {
            nanotimes_ = open_array("photon_data/nanotimes", &n);
            if (n != count_) throw mismatch("nanotimes", n);
            // The micro-time unit is set only when tcspc_unit exists. Without it, nanotimes are
            // still read, but the base gets no unit from them here.
            if (exists(file_.get(), "photon_data/nanotimes_specs/tcspc_unit")) {
                base.micro_unit_ns = scalar("photon_data/nanotimes_specs/tcspc_unit") * 1e9;
                base.t3 = false;
            }
        }
        info_.record_type = std::string("timestamps") + (detectors_ ? ", detectors" : "") + (nanotimes_ ? ", nanotimes" : "");
        // The selector is built only after every dataset has been checked and the base is
        // complete.
        select_.emplace(name_, options, base, info_);
        // All three buffers are sized even when an array is absent. Resizing fills them with zeros
        // that slice never overwrites, so every photon then reads detector 0 or nanotime 0.
        times_.resize(kSlice);
        channels_.resize(kSlice);
        micros_.resize(kSlice);
    }

    std::uint16_t first_channel() const override { return select_->first_channel(); }
    const SourceInfo& info() const override { return info_; }
    const SourceCounts& counts() const override { return counts_; }
    std::uint64_t bytes_read() const override {
        // The byte count is an estimate proportional to the photons consumed. For a 1,000,000-byte
        // file with 250 of 1000 photons read, it gives 250,000. It is 0 when the size is unknown
        // or the file has no photons.
        if (!size_ || count_ == 0) return 0;
        return static_cast<std::uint64_t>(static_cast<double>(*size_) * static_cast<double>(counts_.records) /
                                          static_cast<double>(count_));
    }
    std::optional<std::uint64_t> bytes_total() const override { return size_; }

private:
    std::size_t fill(std::uint32_t* times, std::uint16_t* channels, std::size_t capacity) override {
        std::size_t out = 0;
        while (out < capacity && counts_.records < count_) {
            // at_ and got_ both start at 0, so the first call reads the first slice. Later calls
            // read a new slice only when the buffered one is used up.
            if (at_ == got_) slice();
            const std::size_t i = at_++;
            // The photon's index is used in messages. records counts every photon examined,
            // whether it is selected or not.
            const std::uint64_t record = counts_.records++;
            if (times_[i] < 0) throw Failure(name_ + ": timestamp " + std::to_string(record) + " is negative");
            // Out-of-range values throw here, before the unsigned casts below could wrap them.
            if (channels_[i] < 0 || channels_[i] > kHighestDetector)
                throw Failure(name_ + ": detector " + std::to_string(channels_[i]) + " of photon " + std::to_string(record) +
                              " lies outside 0 to " + std::to_string(kHighestDetector));
            if (micros_[i] < 0 || micros_[i] > 0xFFFFFFFFll)
                throw Failure(name_ + ": nanotime " + std::to_string(micros_[i]) + " of photon " + std::to_string(record) +
                              " lies outside 0 to 2^32 - 1");
            // out advances only when the selector keeps the photon. A null `channels` array means
            // no channel is written.
            if (select_->photon(static_cast<std::uint64_t>(times_[i]), static_cast<unsigned>(channels_[i]),
                                static_cast<std::uint32_t>(micros_[i]), record, counts_, times[out],
                                channels ? channels + out : nullptr))
                ++out;
        }
        // This runs once, after the last record. When info_.channels begins with "all", it appends
        // the detectors actually seen.
        if (counts_.records == count_ && !finished_) {
            finished_ = true;
            if (info_.channels.rfind("all", 0) == 0) info_.channels += " (photons on detectors " + select_->channels_seen() + ")";
        }
        return out;
    }

    Failure mismatch(const char* what, std::uint64_t n) const {
        return Failure(name_ + ": photon_data/" + what + " holds " + std::to_string(n) + " values for " +
                       std::to_string(count_) + " timestamps");
    }

    // A one-dimensional dataset of integers.
    Id open_array(const char* path, std::uint64_t* length) const {
        Id set(H5Dopen2(file_.get(), path, H5P_DEFAULT), H5Dclose);
        if (!set) throw Failure(name_ + ": " + path + " is no dataset");
        const Id type(H5Dget_type(set.get()), H5Tclose);
        if (!type || H5Tget_class(type.get()) != H5T_INTEGER) throw Failure(name_ + ": " + path + " does not hold integers");
        const Id space(H5Dget_space(set.get()), H5Sclose);
        hsize_t dims[1] = {0};
        // Exactly one dimension is accepted. Scalars and two-dimensional arrays are rejected here.
        if (!space || H5Sget_simple_extent_ndims(space.get()) != 1 || H5Sget_simple_extent_dims(space.get(), dims, nullptr) != 1)
            throw Failure(name_ + ": " + path + " is not a one-dimensional array");
        *length = dims[0];
        return set;
    }

    // A number stored as a scalar or an array of one.
    double scalar(const char* path) const {
        const Id set(H5Dopen2(file_.get(), path, H5P_DEFAULT), H5Dclose);
        if (!set) throw Failure(name_ + ": " + path + " is no dataset");
        const Id type(H5Dget_type(set.get()), H5Tclose);
        const Id space(H5Dget_space(set.get()), H5Sclose);
        // If the type cannot be fetched, it counts as no class and is rejected below.
        const H5T_class_t kind = type ? H5Tget_class(type.get()) : H5T_NO_CLASS;
        if ((kind != H5T_FLOAT && kind != H5T_INTEGER) || !space || H5Sget_simple_extent_npoints(space.get()) != 1)
            throw Failure(name_ + ": " + path + " is not a single number");
        double v = 0.0;
        // The library converts the stored integer or float into a native double.
        if (H5Dread(set.get(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, &v) < 0)
            throw Failure(name_ + ": cannot read " + path);
        // Only a unit above 0 and at most 1 s is accepted. Zero, negatives, NaN and infinity
        // throw.
        if (!(v > 0.0) || !std::isfinite(v) || v > 1.0) throw Failure(name_ + ": " + path + " of " + std::to_string(v) + " s is no time unit");
        return v;
    }

    void read_slice(const Id& set, const char* what, std::int64_t* into, hsize_t from, hsize_t n) const {
        const Id file_space(H5Dget_space(set.get()), H5Sclose);
        // The file selection covers values `from` to `from + n - 1`, and the memory space holds n
        // values. H5Dread converts the stored integer width to int64.
        const Id memory(H5Screate_simple(1, &n, nullptr), H5Sclose);
        if (!file_space || !memory || H5Sselect_hyperslab(file_space.get(), H5S_SELECT_SET, &from, nullptr, &n, nullptr) < 0 ||
            H5Dread(set.get(), H5T_NATIVE_INT64, memory.get(), file_space.get(), H5P_DEFAULT, into) < 0)
            throw Failure(name_ + ": cannot read photon_data/" + what + " from value " + std::to_string(from));
    }

    void slice() {
        const hsize_t from = counts_.records;
        // The last slice is shorter. For example, 150,000 photons are read as 65,536, then 65,536,
        // then 18,928.
        const auto n = static_cast<hsize_t>(std::min<std::uint64_t>(kSlice, count_ - counts_.records));
        read_slice(timestamps_, "timestamps", times_.data(), from, n);
        if (detectors_) read_slice(detectors_, "detectors", channels_.data(), from, n);
        if (nanotimes_) read_slice(nanotimes_, "nanotimes", micros_.data(), from, n);
        at_ = 0;
        got_ = static_cast<std::size_t>(n);
    }

    Id file_;
    std::string name_;
    std::optional<std::uint64_t> size_;
    Id timestamps_, detectors_, nanotimes_;
    std::uint64_t count_ = 0;
    SourceInfo info_;
    std::optional<PhotonSelector> select_;
    SourceCounts counts_;
    std::vector<std::int64_t> times_, channels_, micros_;
    std::size_t at_ = 0, got_ = 0;
    bool finished_ = false;
};

}  // namespace

std::unique_ptr<IptSource> read_photon_hdf5_file(const std::string& path, const ReadOptions& options) {
    quiet_library();
    Id file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
    if (!file) throw Failure(path + ": starts like a HDF5 file, but the HDF5 library cannot open it");
    std::optional<std::uint64_t> size;
    hsize_t bytes = 0;
    // The file size serves only for progress. It stays unknown if the call fails.
    if (H5Fget_filesize(file.get(), &bytes) >= 0) size = bytes;
    return std::make_unique<PhotonHdf5Reader>(std::move(file), path, size, options);
}

std::unique_ptr<IptSource> read_photon_hdf5_image(const unsigned char* data, std::size_t size, const std::string& name,
                                                  const ReadOptions& options) {
    quiet_library();
    const Id access(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
    // The core driver holds the file in memory, grows in 64 KiB steps and writes nothing back
    // (backing store 0). The const_cast is needed only because the call takes a non-const pointer.
    if (!access || H5Pset_fapl_core(access.get(), 1 << 16, 0) < 0 ||
        H5Pset_file_image(access.get(), const_cast<unsigned char*>(data), size) < 0)
        throw Failure(name + ": the HDF5 library cannot take the file image");
    Id file(H5Fopen(name.c_str(), H5F_ACC_RDONLY, access.get()), H5Fclose);
    if (!file) throw Failure(name + ": starts like a HDF5 file, but the HDF5 library cannot open it");
    // The image's length serves as the total size for progress.
    return std::make_unique<PhotonHdf5Reader>(std::move(file), name, size, options);
}

}  // namespace fcs::host
