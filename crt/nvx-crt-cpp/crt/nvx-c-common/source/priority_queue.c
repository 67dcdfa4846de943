/*
 * Keeps items in a binary heap stored in a flat array list, so the item that pred orders first
 * sits at index 0. A push appends at the end and sifts up; pop and remove share one routine that
 * swaps the doomed item with the last one, drops it and sifts the replacement into place. A second
 * array runs parallel to the items and holds optional caller-owned nodes, whose current_index
 * follows the item through each swap. That array is created by the first push that passes a node,
 * and from then on both arrays must have the same length.
 */
#include <nvx/common/priority_queue.h>

#include <nvx/common/assert.h>
#include <nvx/common/error.h>
#include <nvx/common/math.h>

#include <string.h>

/* Children of slot 2 are slots 5 and 6; s_sift_up reverses this with (index - 1) / 2, which gives
   2 for both. */
#define LEFT_OF(index) (((index) << 1) + 1)
#define RIGHT_OF(index) (((index) << 1) + 2)

/* Heap moves must go through here: swapping the container alone would leave nodes pointing at the
   wrong items. */
static void s_swap(struct nvx_priority_queue *queue, size_t a, size_t b) {
    nvx_array_list_swap(&queue->container, a, b);

    if (queue->backpointers.data) {
        struct nvx_priority_queue_node **bp_a = &((struct nvx_priority_queue_node **)queue->backpointers.data)[a];
        struct nvx_priority_queue_node **bp_b = &((struct nvx_priority_queue_node **)queue->backpointers.data)[b];
        struct nvx_priority_queue_node *tmp = *bp_a;
        *bp_a = *bp_b;
        *bp_b = tmp;
        /* Entries are null for items pushed without a node. Slots were exchanged above, so
           whatever now sits in slot a is told index a. */
        if (*bp_a) {
            (*bp_a)->current_index = a;
        }
        if (*bp_b) {
            (*bp_b)->current_index = b;
        }
    }
}

/* Does no bounds check, so callers must pass an index below the length. With 8-byte items, index 3
   is 24 bytes past the start. */
static void *s_item_at(const struct nvx_priority_queue *queue, size_t index) {
    return (uint8_t *)queue->container.data + index * queue->container.item_size;
}

/* Moves the item at root down; returns true when it moved. */
static bool s_sift_down(struct nvx_priority_queue *queue, size_t root) {
    bool did_move = false;
    size_t len = nvx_array_list_length(&queue->container);
    while (LEFT_OF(root) < len) {
        size_t left = LEFT_OF(root);
        size_t right = RIGHT_OF(root);
        size_t first = root;
        /* Picks the foremost of the parent and its children. For parent 9 with children 4 and 6,
           first becomes left, 6 does not beat 4, and 9 swaps with 4. */
        if (queue->pred(s_item_at(queue, first), s_item_at(queue, left)) > 0) {
            first = left;
        }
        /* A last parent may have a left child only, so the right slot is checked against the
           length before it is read. */
        if (right < len && queue->pred(s_item_at(queue, first), s_item_at(queue, right)) > 0) {
            first = right;
        }
        if (first == root) {
            break;
        }
        s_swap(queue, first, root);
        root = first;
        did_move = true;
    }
    return did_move;
}

/* Moves the item at index up; returns true when it moved. */
static bool s_sift_up(struct nvx_priority_queue *queue, size_t index) {
    bool did_move = false;
    while (index > 0) {
        size_t parent = (index - 1) / 2;
        /* Equal items stop here, so a tie costs no swap. The queue makes no promise about the
           order of equal items. */
        if (queue->pred(s_item_at(queue, parent), s_item_at(queue, index)) <= 0) {
            break;
        }
        s_swap(queue, index, parent);
        index = parent;
        did_move = true;
    }
    return did_move;
}

/* Repairs the heap around a slot that received an unrelated item. In 1, 10, 2, 11, 12, 3, 4,
   removing 11 at index 3 puts 4 there, below parent 10, so it must go up. Only when it did not
   rise can it need to sink. */
static void s_sift_either(struct nvx_priority_queue *queue, size_t index) {
    if (!index || !s_sift_up(queue, index)) {
        s_sift_down(queue, index);
    }
}

int nvx_priority_queue_init_dynamic(
    struct nvx_priority_queue *queue,
    struct nvx_allocator *alloc,
    size_t default_size,
    size_t item_size,
    nvx_priority_queue_compare_fn *pred) {
    NVX_FATAL_PRECONDITION(queue != NULL);
    NVX_FATAL_PRECONDITION(alloc != NULL);
    NVX_FATAL_PRECONDITION(item_size > 0);
    memset(queue, 0, sizeof(*queue));
    queue->pred = pred;
    size_t total = 0;
    /* Rejects a size whose byte count would overflow size_t; total serves this test alone. */
    if (nvx_mul_size_checked(default_size, item_size, &total)) {
        return NVX_OP_ERR;
    }
    return nvx_array_list_init_dynamic(&queue->container, alloc, default_size, item_size);
}

/* The heap memory comes from the caller and must hold item_count * item_size bytes for as long as
   the queue is used. */
void nvx_priority_queue_init_static(
    struct nvx_priority_queue *queue,
    void *heap,
    size_t item_count,
    size_t item_size,
    nvx_priority_queue_compare_fn *pred) {
    NVX_FATAL_PRECONDITION(queue != NULL);
    NVX_FATAL_PRECONDITION(heap != NULL);
    NVX_FATAL_PRECONDITION(item_count > 0);
    NVX_FATAL_PRECONDITION(item_size > 0);
    memset(queue, 0, sizeof(*queue));
    queue->pred = pred;
    nvx_array_list_init_static(&queue->container, heap, item_count, item_size);
}

/* Without a backpointer array there is nothing to index, so any index passes. */
bool nvx_priority_queue_backpointer_index_valid(const struct nvx_priority_queue *queue, size_t index) {
    if (queue->backpointers.data == NULL) {
        return true;
    }
    return index < queue->backpointers.length;
}

/* Accepts two states: no array at all, or one that holds node pointers and matches the container
   entry for entry. */
bool nvx_priority_queue_backpointers_valid(const struct nvx_priority_queue *queue) {
    if (!queue) {
        return false;
    }
    bool none = queue->backpointers.data == NULL && queue->backpointers.length == 0;
    if (none) {
        return true;
    }
    return nvx_array_list_is_valid(&queue->backpointers) &&
           queue->backpointers.item_size == sizeof(struct nvx_priority_queue_node *) &&
           queue->backpointers.length == queue->container.length;
}

bool nvx_priority_queue_is_valid(const struct nvx_priority_queue *queue) {
    if (!queue || !queue->pred) {
        return false;
    }
    return nvx_array_list_is_valid(&queue->container) && nvx_priority_queue_backpointers_valid(queue);
}

/* Nodes are not told that their items are gone; nvx_priority_queue_clear does that. Zeroing the
   struct also drops pred, so the queue no longer counts as valid. */
void nvx_priority_queue_clean_up(struct nvx_priority_queue *queue) {
    nvx_array_list_clean_up(&queue->container);
    if (queue->backpointers.alloc) {
        nvx_array_list_clean_up(&queue->backpointers);
    }
    memset(queue, 0, sizeof(*queue));
}

int nvx_priority_queue_push(struct nvx_priority_queue *queue, void *item) {
    return nvx_priority_queue_push_ref(queue, item, NULL);
}

/* The node, when given, must stay alive while its item is queued, because swaps write to it.
   Passing NULL queues an item that cannot be removed by node. */
int nvx_priority_queue_push_ref(
    struct nvx_priority_queue *queue,
    void *item,
    struct nvx_priority_queue_node *backpointer) {
    if (nvx_array_list_push_back(&queue->container, item)) {
        return NVX_OP_ERR;
    }
    size_t index = nvx_array_list_length(&queue->container) - 1;

    if (backpointer && !queue->backpointers.alloc) {
        /* The backpointer array borrows the container's allocator, so a queue without one cannot
           track nodes. */
        if (!queue->container.alloc) {
            nvx_raise_error(NVX_ERROR_UNSUPPORTED_OPERATION);
            goto backpointer_update_failed;
        }
        if (nvx_array_list_init_dynamic(
                &queue->backpointers, queue->container.alloc, index + 1, sizeof(struct nvx_priority_queue_node *))) {
            goto backpointer_update_failed;
        }
        /* One null entry for every item already present. */
        memset(queue->backpointers.data, 0, queue->backpointers.current_size);
        /* With 3 plain items already queued, index is 3: the array gets room for 4 entries and
           length 3, so the set below fills slot 3 as the next entry. */
        queue->backpointers.length = index;
    }

    /* Runs for a null backpointer too, since skipping it would put the arrays out of step. */
    if (queue->backpointers.alloc) {
        if (nvx_array_list_set_at(&queue->backpointers, &backpointer, index)) {
            goto backpointer_update_failed;
        }
    }

    /* Must precede the sift: if the item does not move, no swap will write its index. */
    if (backpointer) {
        backpointer->current_index = index;
    }
    s_sift_up(queue, index);
    return NVX_OP_SUCCESS;

/* No sift has happened yet, so the last item is still the new one and popping it undoes the push.
   The error is saved first so the caller sees the original cause. */
backpointer_update_failed: {
    int error = nvx_last_error();
    nvx_array_list_pop_back(&queue->container);
    return nvx_raise_error(error);
}
}

/* Reads the item out while item_index still names it, then moves it to the end, where it can be
   dropped without shifting the others. */
static int s_remove_node(struct nvx_priority_queue *queue, void *item, size_t item_index) {
    NVX_FATAL_PRECONDITION(nvx_priority_queue_backpointer_index_valid(queue, item_index));
    if (nvx_array_list_get_at(&queue->container, item, item_index)) {
        return NVX_OP_ERR;
    }
    size_t swap_with = nvx_array_list_length(&queue->container) - 1;
    struct nvx_priority_queue_node *backpointer = NULL;
    if (item_index != swap_with) {
        s_swap(queue, item_index, swap_with);
    }
    if (queue->backpointers.data) {
        /* After the swap the removed item's node is in the last slot. SIZE_MAX marks it as no
           longer queued. */
        nvx_array_list_get_at(&queue->backpointers, &backpointer, swap_with);
        if (backpointer) {
            backpointer->current_index = SIZE_MAX;
        }
        nvx_array_list_pop_back(&queue->backpointers);
    }
    nvx_array_list_pop_back(&queue->container);

    /* If the removed item was the last, its slot no longer exists and nothing else moved. */
    if (item_index != swap_with) {
        s_sift_either(queue, item_index);
    }
    return NVX_OP_SUCCESS;
}

/* The node must belong to this queue, as only its index is used. A node marked SIZE_MAX fails the
   range test and yields the bad node error. */
int nvx_priority_queue_remove(
    struct nvx_priority_queue *queue,
    void *item,
    const struct nvx_priority_queue_node *node) {
    if (node->current_index >= nvx_array_list_length(&queue->container) || !queue->backpointers.data) {
        return nvx_raise_error(NVX_ERROR_PRIORITY_QUEUE_BAD_NODE);
    }
    return s_remove_node(queue, item, node->current_index);
}

int nvx_priority_queue_pop(struct nvx_priority_queue *queue, void *item) {
    if (0 == nvx_array_list_length(&queue->container)) {
        return nvx_raise_error(NVX_ERROR_PRIORITY_QUEUE_EMPTY);
    }
    return s_remove_node(queue, item, 0);
}

/* Hands out a pointer into the container, not a removed item; a later push or pop can change what
   it points at. */
int nvx_priority_queue_top(const struct nvx_priority_queue *queue, void **item) {
    if (0 == nvx_array_list_length(&queue->container)) {
        return nvx_raise_error(NVX_ERROR_PRIORITY_QUEUE_EMPTY);
    }
    return nvx_array_list_get_at_ptr(&queue->container, item, 0);
}

size_t nvx_priority_queue_size(const struct nvx_priority_queue *queue) {
    return nvx_array_list_length(&queue->container);
}

size_t nvx_priority_queue_capacity(const struct nvx_priority_queue *queue) {
    return nvx_array_list_capacity(&queue->container);
}

/* Nodes are marked before the entries are dropped, as they cannot be reached afterwards. */
void nvx_priority_queue_clear(struct nvx_priority_queue *queue) {
    size_t backpointer_count = nvx_array_list_length(&queue->backpointers);
    for (size_t i = 0; i < backpointer_count; ++i) {
        struct nvx_priority_queue_node *node = NULL;
        nvx_array_list_get_at(&queue->backpointers, &node, i);
        if (node != NULL) {
            node->current_index = SIZE_MAX;
        }
    }
    nvx_array_list_clear(&queue->backpointers);
    nvx_array_list_clear(&queue->container);
}

/* SIZE_MAX stands for not queued; it is at or above any length, so remove rejects it. */
void nvx_priority_queue_node_init(struct nvx_priority_queue_node *node) {
    node->current_index = SIZE_MAX;
}

bool nvx_priority_queue_node_is_in_queue(const struct nvx_priority_queue_node *node) {
    return node->current_index != SIZE_MAX;
}
