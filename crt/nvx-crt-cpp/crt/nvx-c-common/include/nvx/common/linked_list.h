#ifndef NVX_COMMON_LINKED_LIST_H
#define NVX_COMMON_LINKED_LIST_H

#include <nvx/common/common.h>

NVX_EXTERN_C_BEGIN

/* An intrusive doubly linked list with head and tail sentinels; nodes live inside their records. */
struct nvx_linked_list_node {
    struct nvx_linked_list_node *next;
    struct nvx_linked_list_node *prev;
};

struct nvx_linked_list {
    struct nvx_linked_list_node head;
    struct nvx_linked_list_node tail;
};

static inline void nvx_linked_list_node_reset(struct nvx_linked_list_node *node) {
    node->next = NULL;
    node->prev = NULL;
}

static inline void nvx_linked_list_init(struct nvx_linked_list *list) {
    list->head.next = &list->tail;
    list->head.prev = NULL;
    list->tail.prev = &list->head;
    list->tail.next = NULL;
}

static inline bool nvx_linked_list_empty(const struct nvx_linked_list *list) {
    return list->head.next == &list->tail;
}

static inline bool nvx_linked_list_node_is_in_list(const struct nvx_linked_list_node *node) {
    return node->prev != NULL && node->next != NULL;
}

static inline struct nvx_linked_list_node *nvx_linked_list_begin(const struct nvx_linked_list *list) {
    return list->head.next;
}

static inline const struct nvx_linked_list_node *nvx_linked_list_end(const struct nvx_linked_list *list) {
    return &list->tail;
}

static inline struct nvx_linked_list_node *nvx_linked_list_rbegin(const struct nvx_linked_list *list) {
    return list->tail.prev;
}

static inline const struct nvx_linked_list_node *nvx_linked_list_rend(const struct nvx_linked_list *list) {
    return &list->head;
}

static inline struct nvx_linked_list_node *nvx_linked_list_next(const struct nvx_linked_list_node *node) {
    return node->next;
}

static inline struct nvx_linked_list_node *nvx_linked_list_prev(const struct nvx_linked_list_node *node) {
    return node->prev;
}

/* Inserts to_add just before before. */
static inline void nvx_linked_list_insert_before(
    struct nvx_linked_list_node *before,
    struct nvx_linked_list_node *to_add) {
    to_add->next = before;
    to_add->prev = before->prev;
    before->prev->next = to_add;
    before->prev = to_add;
}

static inline void nvx_linked_list_insert_after(struct nvx_linked_list_node *after, struct nvx_linked_list_node *to_add) {
    nvx_linked_list_insert_before(after->next, to_add);
}

/* Unlinks the node and clears its links. */
static inline void nvx_linked_list_remove(struct nvx_linked_list_node *node) {
    node->prev->next = node->next;
    node->next->prev = node->prev;
    nvx_linked_list_node_reset(node);
}

static inline void nvx_linked_list_push_back(struct nvx_linked_list *list, struct nvx_linked_list_node *node) {
    nvx_linked_list_insert_before(&list->tail, node);
}

static inline void nvx_linked_list_push_front(struct nvx_linked_list *list, struct nvx_linked_list_node *node) {
    nvx_linked_list_insert_before(list->head.next, node);
}

/* Front and back of a non-empty list. */
static inline struct nvx_linked_list_node *nvx_linked_list_front(const struct nvx_linked_list *list) {
    return list->head.next;
}

static inline struct nvx_linked_list_node *nvx_linked_list_back(const struct nvx_linked_list *list) {
    return list->tail.prev;
}

static inline struct nvx_linked_list_node *nvx_linked_list_pop_front(struct nvx_linked_list *list) {
    struct nvx_linked_list_node *front = list->head.next;
    nvx_linked_list_remove(front);
    return front;
}

static inline struct nvx_linked_list_node *nvx_linked_list_pop_back(struct nvx_linked_list *list) {
    struct nvx_linked_list_node *back = list->tail.prev;
    nvx_linked_list_remove(back);
    return back;
}

/* Moves every node of src to the end of dst; src becomes empty. */
static inline void nvx_linked_list_move_all_back(struct nvx_linked_list *dst, struct nvx_linked_list *src) {
    if (nvx_linked_list_empty(src)) {
        return;
    }
    struct nvx_linked_list_node *first = src->head.next;
    struct nvx_linked_list_node *last = src->tail.prev;
    first->prev = dst->tail.prev;
    dst->tail.prev->next = first;
    last->next = &dst->tail;
    dst->tail.prev = last;
    nvx_linked_list_init(src);
}

static inline void nvx_linked_list_swap_contents(struct nvx_linked_list *a, struct nvx_linked_list *b) {
    struct nvx_linked_list tmp;
    nvx_linked_list_init(&tmp);
    nvx_linked_list_move_all_back(&tmp, a);
    nvx_linked_list_move_all_back(a, b);
    nvx_linked_list_move_all_back(b, &tmp);
}

NVX_EXTERN_C_END

#endif
