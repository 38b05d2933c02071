/* A small host in C: streams an inter-photon time file through Dromilt
 * (pair counts), Quenlith (interval histogram) and Trelvin (time trace), one
 * call per photon, then normalizes with Plavenne. It loads each library at
 * run time with its own handle, as every host must: the libraries share
 * export names, so they are never linked into one program.
 *
 *   fcs-stream-example LIBDIR FILE MTAU DUTY_FACTOR HIST_BIN TRACE_BIN OUTDIR
 *
 * MTAU, HIST_BIN and TRACE_BIN are in clock ticks; the histogram covers 0 to
 * 400 bins. Writes OUTDIR/correlation.txt (lag, pairs, normalized),
 * OUTDIR/histogram.txt (slot start, count) and OUTDIR/trace.txt (closed bins,
 * empty bins as zeros), and prints the counts. */
#include <fcsphoton/Dromilt.h>
#include <fcsphoton/Plavenne.h>
#include <fcsphoton/Quenlith.h>
#include <fcsphoton/Trelvin.h>

#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define HIST_BINS 400
#define BLOCK 65536

static void fail(const char *what, const char *detail)
{
    fprintf(stderr, "fcs-stream-example: %s%s%s\n", what, detail ? ": " : "", detail ? detail : "");
    exit(1);
}

/* Opens DIR/FILE and fills `slots` (a struct of function pointers) with the
 * exports named in `names`, in order. */
static void *load(const char *dir, const char *file, const char *const *names, int count, void *slots)
{
    char path[4096];
    void *handle;
    int i;
    if (snprintf(path, sizeof path, "%s/%s", dir, file) >= (int)sizeof path) fail("path too long", dir);
    handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) fail("cannot load a library", dlerror());
    for (i = 0; i < count; ++i) {
        void *symbol = dlsym(handle, names[i]);
        if (!symbol) fail("missing export", names[i]);
        /* POSIX: an object pointer from dlsym holds the function's address. */
        memcpy((char *)slots + (size_t)i * sizeof symbol, &symbol, sizeof symbol);
    }
    return handle;
}

static long parse_long(const char *text, const char *name)
{
    char *end;
    long v;
    errno = 0;
    v = strtol(text, &end, 10);
    if (errno || *end || end == text || v < 1 || v > 0x7FFFFFFFL) fail("not a positive 32-bit number", name);
    return v;
}

static FILE *open_output(const char *dir, const char *name)
{
    char path[4096];
    FILE *f;
    snprintf(path, sizeof path, "%s/%s", dir, name);
    f = fopen(path, "w");
    if (!f) fail("cannot write", path);
    return f;
}

int main(int argc, char **argv)
{
    static const char *const dromilt_names[] = DROMILT_EXPORT_NAMES;
    static const char *const plavenne_names[] = PLAVENNE_EXPORT_NAMES;
    static const char *const quenlith_names[] = QUENLITH_EXPORT_NAMES;
    static const char *const trelvin_names[] = TRELVIN_EXPORT_NAMES;
    dromilt_exports dromilt;
    plavenne_exports plavenne;
    quenlith_exports quenlith;
    trelvin_exports trelvin;
    void *handles[4];
    static unsigned char bytes[4 * BLOCK];
    int32_t mtau, hist_bin, trace_bin, histogram[HIST_BINS + 1] = {0};
    int32_t *acf, empty = 0, closed;
    double duty_factor, *normalized;
    uint64_t photons = 0, ticks = 0, refused = 0, trace_bins = 0;
    size_t got, i;
    FILE *in, *out;
    char *end;
    int k;

    if (argc != 8) {
        fprintf(stderr, "usage: fcs-stream-example LIBDIR FILE MTAU DUTY_FACTOR HIST_BIN TRACE_BIN OUTDIR\n");
        return 2;
    }
    mtau = (int32_t)parse_long(argv[3], "MTAU");
    duty_factor = strtod(argv[4], &end);
    if (*end || !(duty_factor > 0.0) || duty_factor * mtau + 1.0 > 268435456.0) fail("bad DUTY_FACTOR", argv[4]);
    hist_bin = (int32_t)parse_long(argv[5], "HIST_BIN");
    trace_bin = (int32_t)parse_long(argv[6], "TRACE_BIN");
    if ((long)hist_bin * HIST_BINS > 0x7FFFFFFFL) fail("HIST_BIN too wide", argv[5]);

    handles[0] = load(argv[1], DROMILT_LIBRARY_FILE, dromilt_names, DROMILT_EXPORT_COUNT, &dromilt);
    handles[1] = load(argv[1], PLAVENNE_LIBRARY_FILE, plavenne_names, PLAVENNE_EXPORT_COUNT, &plavenne);
    handles[2] = load(argv[1], QUENLITH_LIBRARY_FILE, quenlith_names, QUENLITH_EXPORT_COUNT, &quenlith);
    handles[3] = load(argv[1], TRELVIN_LIBRARY_FILE, trelvin_names, TRELVIN_EXPORT_COUNT, &trelvin);

    /* The host owns the arrays and sizes them: mtau + 1 pair counts and as many
     * normalized points; the histogram's highest slot is (ub - lb) / itv. */
    acf = calloc((size_t)mtau + 1, sizeof *acf);
    normalized = calloc((size_t)mtau + 1, sizeof *normalized);
    if (!acf || !normalized) fail("out of memory", NULL);
    dromilt.setupRealDromilt(mtau, duty_factor, 1.0); /* lags in ticks: no fit here */
    quenlith.setupQuenlith(0, hist_bin * HIST_BINS, hist_bin);
    trelvin.setupTrelvin(trace_bin);

    in = fopen(argv[2], "rb");
    if (!in) fail("cannot open", argv[2]);
    out = open_output(argv[7], "trace.txt");
    while ((got = fread(bytes, 4, BLOCK, in)) > 0) {
        for (i = 0; i < got; ++i) {
            const unsigned char *b = bytes + 4 * i;
            const uint32_t tau = (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
            const int32_t before = acf[0];
            dromilt.realACFrawArrIO(acf, tau);
            if (acf[0] == before) { /* refused at a full window: start a new one */
                ++refused;
                dromilt.resetrealACF();
            }
            quenlith.addpntArrIO(histogram, tau);
            closed = trelvin.trelvin(tau, &empty);
            if (closed != -32000) {
                fprintf(out, "%ld\n", (long)closed);
                for (k = 0; k < empty; ++k) fputs("0\n", out);
                trace_bins += 1 + (uint64_t)empty;
            }
        }
        if (got < BLOCK) break;
    }
    if (ferror(in)) fail("cannot read", argv[2]);
    fclose(in);
    if (fclose(out) != 0) fail("cannot write trace.txt", NULL);

    dromilt.getACFcnt(&photons, &ticks);
    plavenne.realACFnormArrIO(acf, normalized, mtau + 1, photons, ticks);
    dromilt.freeRealDromilt();

    out = open_output(argv[7], "correlation.txt");
    for (k = 0; k <= mtau; ++k) fprintf(out, "%d %ld %.17g\n", k, (long)acf[k], normalized[k]);
    if (fclose(out) != 0) fail("cannot write correlation.txt", NULL);
    out = open_output(argv[7], "histogram.txt");
    for (k = 0; k <= HIST_BINS; ++k) fprintf(out, "%ld %ld\n", (long)k * hist_bin, (long)histogram[k]);
    if (fclose(out) != 0) fail("cannot write histogram.txt", NULL);

    printf("photons %llu\nticks %llu\nrefused %llu\ntrace bins %llu\n", (unsigned long long)photons,
           (unsigned long long)ticks, (unsigned long long)refused, (unsigned long long)trace_bins);
    for (k = 0; k < 4; ++k) dlclose(handles[k]);
    free(acf);
    free(normalized);
    return 0;
}
