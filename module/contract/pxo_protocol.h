// Numbers of the output protocol that both sides read: operation ids, cell
// keys and the status of an operation no class handles.
#pragma once

#include <cstdint>

namespace lfx {

// Operation ids.
namespace pxo_op {
// An id selects an entry by its 32-bit id field in a class's buckets. The handler does not receive
// the id, just the context, the record's constant and the cells, so the choice of operation is
// settled before the call. The ids stand in ascending order, which makes a duplicate easy to spot.
inline constexpr int32_t create_object = 147;
inline constexpr int32_t add_entry = 164;
inline constexpr int32_t op_175 = 175;
inline constexpr int32_t end_columns = 298;
inline constexpr int32_t end_table = 299;
inline constexpr int32_t create_group = 300;
inline constexpr int32_t set_dynamic = 316;
inline constexpr int32_t add_row = 329;
inline constexpr int32_t define_column = 338;
inline constexpr int32_t add_text = 358;
inline constexpr int32_t add_equation_term = 362;
inline constexpr int32_t add_matrix = 388;
inline constexpr int32_t apply_template = 422;
// An operation found by id like the others; the query and close operations have their own fields
// in pxo_class instead and no id in this list.
inline constexpr int32_t release = 428;
inline constexpr int32_t op_435 = 435;
inline constexpr int32_t set_context = 439;
inline constexpr int32_t begin_preformatted = 446;
inline constexpr int32_t end_preformatted = 447;
inline constexpr int32_t op_451 = 451;
inline constexpr int32_t get_destinations = 2385;
inline constexpr int32_t render_graph = 2826;
inline constexpr int32_t deliver_segment = 4966;
inline constexpr int32_t release_destinations = 4968;
}  // namespace pxo_op

// Cell keys.
namespace pxo_key {
// Zero is a real key, so a cell left zeroed, as pxo_attribute{} gives it, carries this key rather
// than none. The key does not fix the value type: the cell makers store the two separately, and
// the caller must pair them correctly.
inline constexpr uint16_t template_handle = 0;
inline constexpr uint16_t value_kind = 103;
inline constexpr uint16_t storage_code = 105;
inline constexpr uint16_t collection_slot = 118;
inline constexpr uint16_t name = 138;
inline constexpr uint16_t name_space = 143;
inline constexpr uint16_t new_handle = 144;
inline constexpr uint16_t kind = 146;
// The key's own number is 148; the name does not give the value of the constant.
inline constexpr uint16_t minus_one = 148;
inline constexpr uint16_t dynamic_block = 174;
inline constexpr uint16_t key_211 = 211;
inline constexpr uint16_t second_label = 267;
inline constexpr uint16_t decimals = 270;
inline constexpr uint16_t width = 272;
inline constexpr uint16_t justification = 273;
inline constexpr uint16_t key_278 = 278;
inline constexpr uint16_t key_280 = 280;
inline constexpr uint16_t column_slot = 285;
inline constexpr uint16_t typed_level = 286;
inline constexpr uint16_t value = 287;
inline constexpr uint16_t level_type = 288;
inline constexpr uint16_t char_width = 289;
inline constexpr uint16_t label = 296;
// Operation ids and cell keys are separate number spaces: 299 is end_table as an id and this key
// in a cell. The values 358, 435 and 451 also occur in both lists, so a bare number means nothing
// without knowing which list it belongs to.
inline constexpr uint16_t term_name_slot = 299;
inline constexpr uint16_t description = 310;
inline constexpr uint16_t dynamic_name = 311;
inline constexpr uint16_t key_333 = 333;
inline constexpr uint16_t key_336 = 336;
inline constexpr uint16_t key_337 = 337;
inline constexpr uint16_t template_name = 339;
inline constexpr uint16_t second_text = 340;
inline constexpr uint16_t key_358 = 358;
inline constexpr uint16_t term_name = 363;
inline constexpr uint16_t coefficient = 364;
inline constexpr uint16_t entry_value = 365;
inline constexpr uint16_t key_366 = 366;
inline constexpr uint16_t key_371 = 371;
inline constexpr uint16_t key_376 = 376;
inline constexpr uint16_t title = 377;
inline constexpr uint16_t released_with = 378;
inline constexpr uint16_t default_table = 383;
// Keys 389 to 392 follow directly on the operation id 388 (add_matrix), but they are literals, not
// computed from it.
inline constexpr uint16_t matrix_values = 389;
inline constexpr uint16_t matrix_rows = 390;
inline constexpr uint16_t matrix_columns = 391;
inline constexpr uint16_t matrix_extra = 392;
inline constexpr uint16_t format_code = 393;
// Names, stride and width take three consecutive keys, here 399, 400 and 401; the row names (409
// to 411) and row labels (414 to 416) repeat the same order.
inline constexpr uint16_t column_names = 399;
inline constexpr uint16_t column_name_stride = 400;
inline constexpr uint16_t column_name_width = 401;
inline constexpr uint16_t row_names = 409;
inline constexpr uint16_t row_name_stride = 410;
inline constexpr uint16_t row_name_width = 411;
inline constexpr uint16_t row_labels = 414;
inline constexpr uint16_t row_label_stride = 415;
inline constexpr uint16_t row_label_width = 416;
inline constexpr uint16_t key_435 = 435;
inline constexpr uint16_t model_level = 436;
inline constexpr uint16_t level_number = 437;
inline constexpr uint16_t title_line = 440;
inline constexpr uint16_t title_reset = 442;
inline constexpr uint16_t ds_text = 451;
inline constexpr uint16_t data_object = 504;
inline constexpr uint16_t text = 577;
inline constexpr uint16_t separator = 580;
inline constexpr uint16_t key_619 = 619;
inline constexpr uint16_t data_reference_slot = 784;
inline constexpr uint16_t graphics_on = 1334;
inline constexpr uint16_t variable_descriptor = 2224;
inline constexpr uint16_t procedure_title = 2558;
inline constexpr uint16_t graph_data = 2640;
inline constexpr uint16_t data_references = 2829;
inline constexpr uint16_t destinations = 4964;
inline constexpr uint16_t segment = 4967;
// The largest key here; a key must fit the 16-bit key field of pxo_attribute, so 65535 is the
// limit.
inline constexpr uint16_t manager = 5595;
}  // namespace pxo_key

// Status returned when no class of an object's chain handles an operation.
inline constexpr int32_t pxo_unknown_operation = static_cast<int32_t>(0x80008001u);

}  // namespace lfx
