/* --report: the file made at start-up and the JSON of the run written into
 * it at the end (report.cpp). */
#ifndef RXFAN_REPORT_H
#define RXFAN_REPORT_H


void rxfan_report_begin(void);
int rxfan_report_end(void);

#endif
