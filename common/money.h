#pragma once
// Money: placeholder, written next.
