// The font collection the text watermark is drawn with, stored in the
// program's read-only data: WenQuanYi Micro Hei (Debian's fonts-wqy-microhei),
// which covers Latin and CJK. Face 0 is used.
#ifndef VANTOREL_WATERMARK_FONT_FILE
#define VANTOREL_WATERMARK_FONT_FILE "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"
#endif

        .section .rodata.vantorel_watermark_font,"a",@progbits
        .balign 16
        .globl  vantorel_watermark_font
        .type   vantorel_watermark_font, @object
vantorel_watermark_font:
        .incbin VANTOREL_WATERMARK_FONT_FILE
vantorel_watermark_font_end:
        .size   vantorel_watermark_font, vantorel_watermark_font_end - vantorel_watermark_font

        .balign 8
        .globl  vantorel_watermark_font_size
        .type   vantorel_watermark_font_size, @object
vantorel_watermark_font_size:
        .quad   vantorel_watermark_font_end - vantorel_watermark_font
        .size   vantorel_watermark_font_size, 8

        .section .note.GNU-stack,"",@progbits
