/*
 * Passes one outcome from the code that produces it to code that polls, blocks or registers a
 * callback for it. An untyped core stores the result either as bytes of a given size or as a
 * pointer, and the constructor fixes which, along with how an owned result is disposed of. Two
 * macros put typed functions over that core by casting, and the bool, size and void futures are
 * declared with them. The order of use is to create, share by acquiring, complete once with an
 * error or a result, check the error before reading the result, and release.
 */
#ifndef NVX_IO_FUTURE_H
#define NVX_IO_FUTURE_H

#include <nvx/io/io.h>

NVX_EXTERN_C_BEGIN

struct nvx_channel;
struct nvx_event_loop;

/* A one-shot, thread-safe, reference-counted outcome: an error code or a result. */
struct nvx_future_impl;

/* The future is not passed in, so user_data has to lead to it if the callback is to read the
   outcome. */
typedef void(nvx_future_callback_fn)(void *user_data);
/* Gets the address of the stored value and cleans up what the value owns. The storage belongs to
   the future, so the function must not free that address. */
typedef void(nvx_future_impl_result_clean_up_fn)(void *result_addr);
/* Gets the stored pointer itself, unlike the clean-up function above, and disposes of the object
   it points to. */
typedef void(nvx_future_impl_result_destroy_fn)(void *result);
/* For reference-counted results: it has the usual shape of a release function, whose returned
   pointer lets callers overwrite their own. */
typedef void *(nvx_future_impl_result_release_fn)(void *result);

/* Suits results that own nothing, such as a bool or a size, because no clean-up function can be
   given. The size must match the type behind the addresses later used to set and get the result. */
NVX_COMMON_API struct nvx_future_impl *nvx_future_impl_new_by_value(struct nvx_allocator *alloc, size_t result_size);
NVX_COMMON_API struct nvx_future_impl *nvx_future_impl_new_by_value_with_clean_up(
    struct nvx_allocator *alloc,
    size_t result_size,
    nvx_future_impl_result_clean_up_fn *result_clean_up);
/* No disposal function is given here, so the future has no means of freeing the object; its owner
   has to outlive the readers or take the pointer back. */
NVX_COMMON_API struct nvx_future_impl *nvx_future_impl_new_pointer(struct nvx_allocator *alloc);
NVX_COMMON_API struct nvx_future_impl *nvx_future_impl_new_pointer_with_destroy(
    struct nvx_allocator *alloc,
    nvx_future_impl_result_destroy_fn *result_destroy);
NVX_COMMON_API struct nvx_future_impl *nvx_future_impl_new_pointer_with_release(
    struct nvx_allocator *alloc,
    nvx_future_impl_result_release_fn *result_release);

NVX_COMMON_API struct nvx_future_impl *nvx_future_impl_acquire(struct nvx_future_impl *future);
/* Give up one reference per acquire, plus the one from creation. Do not use the future through a
   reference that has been released. */
NVX_COMMON_API struct nvx_future_impl *nvx_future_impl_release(struct nvx_future_impl *future);

/* Error and result are alternatives, and a future completes once. Pass a non-zero code, since zero
   could not be told from success by a reader of the error. */
NVX_COMMON_API void nvx_future_impl_set_error(struct nvx_future_impl *future, int error_code);
/* Takes an address for both kinds of future: for a pointer result, pass the address of the pointer
   variable, not the pointer. What the value owns passes to the future, so the source must not be
   cleaned up afterwards. */
NVX_COMMON_API void nvx_future_impl_set_result_by_move(struct nvx_future_impl *future, void *src_address);

NVX_COMMON_API bool nvx_future_impl_is_done(const struct nvx_future_impl *future);
NVX_COMMON_API int nvx_future_impl_get_error(const struct nvx_future_impl *future);
/* The address lies in the future's own storage, so it is good only while a reference is held and
   the result has not been moved out. Read it after the future is done with no error. */
NVX_COMMON_API void *nvx_future_impl_get_result_address(const struct nvx_future_impl *future);
/* Transfers ownership to the destination, so do this once; the caller then does the clean-up that
   the future would otherwise have done. */
NVX_COMMON_API void nvx_future_impl_get_result_by_move(struct nvx_future_impl *future, void *dst_address);
/* The timeout is a duration in nanoseconds, so two seconds is 2,000,000,000, and the return value
   tells whether the future is done. Do not block a loop's thread on a future which that same loop
   has to complete, because neither would advance. */
NVX_COMMON_API bool nvx_future_impl_wait(const struct nvx_future_impl *future, uint64_t timeout_ns);

/* No thread is named here, so the callback must not assume one. Use the event-loop or channel
   variant when it touches state bound to a particular thread. */
NVX_COMMON_API void nvx_future_impl_register_callback(
    struct nvx_future_impl *future,
    nvx_future_callback_fn *on_done,
    void *user_data);
/* Joins the check and the registration in one step. With a separate is_done test, the future could
   complete between the two. False means it was already done and no callback was registered, so the
   caller goes on with the result directly, which also avoids deep recursion in loops over ready
   futures. */
NVX_COMMON_API bool nvx_future_impl_register_callback_if_not_done(
    struct nvx_future_impl *future,
    nvx_future_callback_fn *on_done,
    void *user_data);
/* Delivers the callback through the given loop, so it can use that loop's local objects. The loop
   has to stay alive until then. */
NVX_COMMON_API void nvx_future_impl_register_event_loop_callback(
    struct nvx_future_impl *future,
    struct nvx_event_loop *event_loop,
    nvx_future_callback_fn *on_done,
    void *user_data);
NVX_COMMON_API void nvx_future_impl_register_channel_callback(
    struct nvx_future_impl *future,
    struct nvx_channel *channel,
    nvx_future_callback_fn *on_done,
    void *user_data);

/*
 * Typed futures over the core: each type is its own struct name for type checking, and every
 * operation is the core's operation.
 */
#define NVX_FUTURE_T_COMMON_DECLARATION(FUTURE, API)                                                                  \
    struct FUTURE;                                                                                                     \
    API struct FUTURE *FUTURE##_acquire(struct FUTURE *future);                                                        \
    API struct FUTURE *FUTURE##_release(struct FUTURE *future);                                                        \
    API void FUTURE##_set_error(struct FUTURE *future, int error_code);                                                \
    API bool FUTURE##_is_done(const struct FUTURE *future);                                                            \
    API int FUTURE##_get_error(const struct FUTURE *future);                                                           \
    API void FUTURE##_register_callback(struct FUTURE *future, nvx_future_callback_fn *on_done, void *user_data);      \
    API bool FUTURE##_register_callback_if_not_done(                                                                   \
        struct FUTURE *future, nvx_future_callback_fn *on_done, void *user_data);                                      \
    API void FUTURE##_register_event_loop_callback(                                                                    \
        struct FUTURE *future, struct nvx_event_loop *event_loop, nvx_future_callback_fn *on_done, void *user_data);   \
    API void FUTURE##_register_channel_callback(                                                                       \
        struct FUTURE *future, struct nvx_channel *channel, nvx_future_callback_fn *on_done, void *user_data);         \
    API bool FUTURE##_wait(struct FUTURE *future, uint64_t timeout_ns);

/* Expand this once per type, in a source file: the functions have external linkage, so a second
   expansion would define them twice. The named struct is never completed; its pointers are core
   pointers under another name, and the casts merely restore the type. For nvx_future_bool,
   nvx_future_bool_acquire calls nvx_future_impl_acquire. Constructors, result setters and result
   getters are left out because their signatures depend on the result type. */
#define NVX_FUTURE_T_COMMON_IMPLEMENTATION(FUTURE)                                                                     \
    struct FUTURE *FUTURE##_acquire(struct FUTURE *future) {                                                           \
        return (struct FUTURE *)nvx_future_impl_acquire((struct nvx_future_impl *)future);                             \
    }                                                                                                                  \
    struct FUTURE *FUTURE##_release(struct FUTURE *future) {                                                           \
        return (struct FUTURE *)nvx_future_impl_release((struct nvx_future_impl *)future);                             \
    }                                                                                                                  \
    void FUTURE##_set_error(struct FUTURE *future, int error_code) {                                                   \
        nvx_future_impl_set_error((struct nvx_future_impl *)future, error_code);                                       \
    }                                                                                                                  \
    bool FUTURE##_is_done(const struct FUTURE *future) {                                                               \
        return nvx_future_impl_is_done((const struct nvx_future_impl *)future);                                        \
    }                                                                                                                  \
    int FUTURE##_get_error(const struct FUTURE *future) {                                                              \
        return nvx_future_impl_get_error((const struct nvx_future_impl *)future);                                      \
    }                                                                                                                  \
    void FUTURE##_register_callback(struct FUTURE *future, nvx_future_callback_fn *on_done, void *user_data) {         \
        nvx_future_impl_register_callback((struct nvx_future_impl *)future, on_done, user_data);                       \
    }                                                                                                                  \
    bool FUTURE##_register_callback_if_not_done(                                                                       \
        struct FUTURE *future, nvx_future_callback_fn *on_done, void *user_data) {                                     \
        return nvx_future_impl_register_callback_if_not_done((struct nvx_future_impl *)future, on_done, user_data);    \
    }                                                                                                                  \
    void FUTURE##_register_event_loop_callback(                                                                        \
        struct FUTURE *future, struct nvx_event_loop *event_loop, nvx_future_callback_fn *on_done, void *user_data) {  \
        nvx_future_impl_register_event_loop_callback((struct nvx_future_impl *)future, event_loop, on_done, user_data); \
    }                                                                                                                  \
    void FUTURE##_register_channel_callback(                                                                           \
        struct FUTURE *future, struct nvx_channel *channel, nvx_future_callback_fn *on_done, void *user_data) {        \
        nvx_future_impl_register_channel_callback((struct nvx_future_impl *)future, channel, on_done, user_data);      \
    }                                                                                                                  \
    bool FUTURE##_wait(struct FUTURE *future, uint64_t timeout_ns) {                                                   \
        return nvx_future_impl_wait((struct nvx_future_impl *)future, timeout_ns);                                     \
    }

NVX_FUTURE_T_COMMON_DECLARATION(nvx_future_bool, NVX_COMMON_API)
NVX_COMMON_API struct nvx_future_bool *nvx_future_bool_new(struct nvx_allocator *alloc);
NVX_COMMON_API void nvx_future_bool_set_result(struct nvx_future_bool *future, bool result);
/* Takes a const future and returns a copy, so the value can be read repeatedly, unlike a result
   that is moved out. */
NVX_COMMON_API bool nvx_future_bool_get_result(const struct nvx_future_bool *future);

NVX_FUTURE_T_COMMON_DECLARATION(nvx_future_size, NVX_COMMON_API)
NVX_COMMON_API struct nvx_future_size *nvx_future_size_new(struct nvx_allocator *alloc);
NVX_COMMON_API void nvx_future_size_set_result(struct nvx_future_size *future, size_t result);
NVX_COMMON_API size_t nvx_future_size_get_result(const struct nvx_future_size *future);

NVX_FUTURE_T_COMMON_DECLARATION(nvx_future_void, NVX_COMMON_API)
NVX_COMMON_API struct nvx_future_void *nvx_future_void_new(struct nvx_allocator *alloc);
/* Completes the future without a value. There is no matching getter, so readers learn success or
   failure from the error code alone. */
NVX_COMMON_API void nvx_future_void_set_result(struct nvx_future_void *future);

NVX_EXTERN_C_END

#endif
