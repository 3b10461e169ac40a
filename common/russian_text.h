#pragma once
// Russian text rules: placeholder, written next.
