/* The per-photon loops of fcsphoton: each receives the address of a
 * library's export (from ctypes) and the addresses of numpy buffers that the
 * Python side has checked, and calls the export once per value, in order.
 * The interpreter lock is released meanwhile; the calling object holds its
 * library's lock, so no other thread enters the same library. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <stdint.h>

typedef void (*into_array_fn)(int32_t *array, uint32_t value);
typedef void (*plain_fn)(void);
typedef int32_t (*signed_step_fn)(int32_t value);
typedef void (*signed_count_fn)(int32_t value);
typedef void (*caller_window_fn)(int32_t *delay, int32_t *acf, int32_t tau, int32_t *idelay, int32_t mtau,
                                 int32_t mdelay);
typedef int32_t (*trace_fn)(uint32_t tau, int32_t *emptybins);

#define ADDRESS(type, value) ((type)(uintptr_t)(value))

/* pairs(step, reset, acf, taus, n) -> refused: Dromilt's step per time. Every
 * step that is taken counts its photon in acf[0]; a step that leaves acf[0]
 * alone was refused at a full window, and is followed by reset() when the
 * reset's address is not 0. */
static PyObject *pairs(PyObject *self, PyObject *args)
{
    unsigned long long step, reset, acf, taus;
    Py_ssize_t n;
    (void)self;
    if (!PyArg_ParseTuple(args, "KKKKn", &step, &reset, &acf, &taus, &n)) return NULL;
    into_array_fn f = ADDRESS(into_array_fn, step);
    plain_fn r = ADDRESS(plain_fn, reset);
    int32_t *a = ADDRESS(int32_t *, acf);
    const uint32_t *t = ADDRESS(const uint32_t *, taus);
    unsigned long long refused = 0;
    Py_BEGIN_ALLOW_THREADS
    for (Py_ssize_t i = 0; i < n; ++i) {
        const int32_t before = a[0];
        f(a, t[i]);
        if (a[0] == before) {
            ++refused;
            if (r) r();
        }
    }
    Py_END_ALLOW_THREADS
    return PyLong_FromUnsignedLongLong(refused);
}

/* into_array(fn, array, values, n): fn(array, value) per value. */
static PyObject *into_array(PyObject *self, PyObject *args)
{
    unsigned long long fn, array, values;
    Py_ssize_t n;
    (void)self;
    if (!PyArg_ParseTuple(args, "KKKn", &fn, &array, &values, &n)) return NULL;
    into_array_fn f = ADDRESS(into_array_fn, fn);
    int32_t *a = ADDRESS(int32_t *, array);
    const uint32_t *v = ADDRESS(const uint32_t *, values);
    Py_BEGIN_ALLOW_THREADS
    for (Py_ssize_t i = 0; i < n; ++i) f(a, v[i]);
    Py_END_ALLOW_THREADS
    Py_RETURN_NONE;
}

/* signed_steps(fn, values, n): fn(value) per value, results dropped. */
static PyObject *signed_steps(PyObject *self, PyObject *args)
{
    unsigned long long fn, values;
    Py_ssize_t n;
    (void)self;
    if (!PyArg_ParseTuple(args, "KKn", &fn, &values, &n)) return NULL;
    signed_step_fn f = ADDRESS(signed_step_fn, fn);
    const int32_t *v = ADDRESS(const int32_t *, values);
    Py_BEGIN_ALLOW_THREADS
    for (Py_ssize_t i = 0; i < n; ++i) (void)f(v[i]);
    Py_END_ALLOW_THREADS
    Py_RETURN_NONE;
}

/* signed_counts(fn, values, n): fn(value) per value, for a void export. */
static PyObject *signed_counts(PyObject *self, PyObject *args)
{
    unsigned long long fn, values;
    Py_ssize_t n;
    (void)self;
    if (!PyArg_ParseTuple(args, "KKn", &fn, &values, &n)) return NULL;
    signed_count_fn f = ADDRESS(signed_count_fn, fn);
    const int32_t *v = ADDRESS(const int32_t *, values);
    Py_BEGIN_ALLOW_THREADS
    for (Py_ssize_t i = 0; i < n; ++i) f(v[i]);
    Py_END_ALLOW_THREADS
    Py_RETURN_NONE;
}

/* caller_window(fn, delay, acf, idelay, mtau, mdelay, taus, n): the
 * correlator step on the caller's arrays, per time. */
static PyObject *caller_window(PyObject *self, PyObject *args)
{
    unsigned long long fn, delay, acf, idelay, taus;
    int mtau, mdelay;
    Py_ssize_t n;
    (void)self;
    if (!PyArg_ParseTuple(args, "KKKKiiKn", &fn, &delay, &acf, &idelay, &mtau, &mdelay, &taus, &n)) return NULL;
    caller_window_fn f = ADDRESS(caller_window_fn, fn);
    int32_t *d = ADDRESS(int32_t *, delay), *a = ADDRESS(int32_t *, acf), *k = ADDRESS(int32_t *, idelay);
    const int32_t *t = ADDRESS(const int32_t *, taus);
    Py_BEGIN_ALLOW_THREADS
    for (Py_ssize_t i = 0; i < n; ++i) f(d, a, t[i], k, (int32_t)mtau, (int32_t)mdelay);
    Py_END_ALLOW_THREADS
    Py_RETURN_NONE;
}

/* trace(fn, taus, n, counts, empties) -> closed: Trelvin's call per time;
 * each bin it closes leaves its photon count and the empty bins after it in
 * counts[k] and empties[k], k counting the closed bins (at most n). */
static PyObject *trace(PyObject *self, PyObject *args)
{
    unsigned long long fn, taus, counts, empties;
    Py_ssize_t n, closed = 0;
    (void)self;
    if (!PyArg_ParseTuple(args, "KKnKK", &fn, &taus, &n, &counts, &empties)) return NULL;
    trace_fn f = ADDRESS(trace_fn, fn);
    const uint32_t *t = ADDRESS(const uint32_t *, taus);
    int32_t *c = ADDRESS(int32_t *, counts), *e = ADDRESS(int32_t *, empties);
    Py_BEGIN_ALLOW_THREADS
    for (Py_ssize_t i = 0; i < n; ++i) {
        int32_t empty = 0;
        const int32_t photons = f(t[i], &empty);
        if (photons != -32000) {
            c[closed] = photons;
            e[closed] = empty;
            ++closed;
        }
    }
    Py_END_ALLOW_THREADS
    return PyLong_FromSsize_t(closed);
}

static PyMethodDef methods[] = {
    {"pairs", pairs, METH_VARARGS, "Dromilt's per-photon step over an array of times; returns the refused steps."},
    {"into_array", into_array, METH_VARARGS, "An (array, unsigned value) export over an array of values."},
    {"signed_steps", signed_steps, METH_VARARGS, "A (signed value) -> long export over an array of values."},
    {"signed_counts", signed_counts, METH_VARARGS, "A (signed value) -> void export over an array of values."},
    {"caller_window", caller_window, METH_VARARGS, "The correlator step on the caller's arrays, per time."},
    {"trace", trace, METH_VARARGS, "Trelvin's per-photon call over an array of times; returns the closed bins."},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef module = {PyModuleDef_HEAD_INIT, "fcsphoton._feed",
                                    "Native per-photon loops over the libraries' exports.", -1, methods,
                                    NULL, NULL, NULL, NULL};

PyMODINIT_FUNC PyInit__feed(void) { return PyModule_Create(&module); }
